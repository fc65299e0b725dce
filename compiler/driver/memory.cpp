/*
 * Gives the compiler its memory in three layers, plus small string helpers. Heap blocks carry a
 * hidden header, which lets a free or resize check the block and keep the live counters right; the
 * pools and the work stack take their storage from that heap. Both are filled from the high end
 * downwards, so a release moves a saved top back. A pool must be initialised before use, while the
 * work stack is created on demand. The state is global and has no locking.
 */
#include "driver/memory.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/messages.h"

namespace orvpc {

namespace {

// Header in front of every heap block: the size asked for and a state word
// that becomes 0xFFFFFFFF when the block is freed. 16 bytes keep the block
// aligned for any object.
struct block_header {
  uint64_t size;
  uint32_t state;
  uint32_t reserved;
};
static_assert(sizeof(block_header) == 16);
constexpr uint32_t block_live = 0x4D454D41;
constexpr uint32_t block_freed = 0xFFFFFFFF;
// Requests above this cannot be met on any host; they take the fatal stop.
constexpr size_t max_request = size_t(1) << 40;

heap_counters counters;

[[noreturn]] void out_of_memory() {
  fatal_error("*** FATAL *** -- not enough memory for compilation");
}

// Stamps the header, counts the block and returns the address just past the header. raw must have
// room for n + 16 bytes. xrealloc also comes through here, so it takes the old block off the
// counters first.
void* take(void* raw, size_t n) {
  auto* h = static_cast<block_header*>(raw);
  h->size = n;
  h->state = block_live;
  h->reserved = 0;
  counters.blocks++;
  counters.bytes += n;
  return h + 1;
}

block_header* header_of(const void* block) {
  return const_cast<block_header*>(static_cast<const block_header*>(block) - 1);
}

// Work stack: values are pushed downwards from the end of the block.
unsigned char* stack_block = nullptr;
size_t stack_top = 0;  // offset of the top inside the block

[[noreturn]] void work_stack_overflow() {
  // While a unit is compiled, the overflow becomes a reported error and a compile_abort exception.
  // The failed push has not moved stack_top, and what was pushed before it stays on the stack.
  if (compiling_flag) {
    uint32_t pos = installed_unit_hooks().token_position ? installed_unit_hooks().token_position() : 0;
    report_error(pos, "Work stack overflow");
    abort_compile();
  }
  fatal_error("*** FATAL *** -- work stack overflow");
}

void ensure_stack() {
  if (!stack_block) stack_init();
}

}  // namespace

void* xmalloc(size_t n) {
  if (n == 0) return nullptr;
  // Checking the limit first keeps the addition of the header size below from wrapping.
  if (n > max_request) out_of_memory();
  void* raw = std::malloc(n + sizeof(block_header));
  if (!raw) out_of_memory();
  return take(raw, n);
}

void* xmalloc_upto(size_t n, size_t& obtained) {
  obtained = 0;
  if (n == 0) return nullptr;
  size_t want = n;
  // n itself is tried whatever its size, then its halves down to heap_upto_minimum: 10000 gives
  // tries of 10000 and 5000, and 2500 ends the loop in the fatal stop. Sizes above max_request are
  // halved without asking malloc.
  while (want >= heap_upto_minimum || want == n) {
    if (want <= max_request) {
      if (void* raw = std::malloc(want + sizeof(block_header))) {
        obtained = want;
        return take(raw, want);
      }
    }
    if (want < 2) break;
    want /= 2;
  }
  out_of_memory();
}

void* xrealloc(void* block, size_t n) {
  if (n == 0) {
    mem_free(block);
    return nullptr;
  }
  if (!block) return xmalloc(n);
  block_header* h = header_of(block);
  ORVPC_ASSERT("MEMALLOC", h->state == block_live);
  if (n > max_request) out_of_memory();
  // The old size is read now because h is no longer valid once realloc has succeeded.
  const size_t old = size_t(h->size);
  void* raw = std::realloc(h, n + sizeof(block_header));
  if (!raw) out_of_memory();
  counters.blocks--;
  counters.bytes -= old;
  return take(raw, n);
}

void mem_free(void* block) {
  if (!block) return;
  block_header* h = header_of(block);
  ORVPC_ASSERT("MEMALLOC", h->state != block_freed);
  ORVPC_ASSERT("MEMALLOC", h->state == block_live);
  h->state = block_freed;
  counters.blocks--;
  counters.bytes -= h->size;
  std::free(h);
}

void mem_zero(void* p, size_t n) {
  if (n) std::memset(p, 0, n);
}

size_t heap_block_size(const void* block) { return block ? size_t(header_of(block)->size) : 0; }

heap_counters heap_usage() { return counters; }

// ---- pools ----

alloc_pool default_pool;

namespace {
pool_chunk* new_chunk(size_t capacity) {
  if (capacity > UINT32_MAX) fatal_error("*** FATAL *** -- not enough memory for compilation");
  auto* c = static_cast<pool_chunk*>(xmalloc(sizeof(pool_chunk) + capacity));
  c->next = nullptr;
  c->capacity = uint32_t(capacity);
  c->reserved = 0;
  return c;
}
}  // namespace

// Overwrites the pointers without freeing, so a pool that still owns chunks must go through
// pool_free_all first.
void pool_init(alloc_pool& pool) {
  pool.first = new_chunk(pool_first_chunk);
  pool.current = pool.first;
  pool.limit = pool.first->bytes() + pool.first->capacity;
}

void* pool_alloc(alloc_pool& pool, size_t n) {
  ORVPC_ASSERT("DATA", pool.current != nullptr);
  if (n > max_request) fatal_error("*** FATAL *** -- not enough memory for compilation");
  // A request of 20 becomes 32, and as the first one in a fresh 4096-byte chunk it leaves limit at
  // offset 4064. Zero bytes move nothing and return the current limit.
  n = (n + pool_alignment - 1) & ~(pool_alignment - 1);
  while (size_t(pool.limit - pool.current->bytes()) < n) {
    // A next chunk is found here after a mark was restored, and it holds nothing live. It is
    // therefore taken over with its full capacity; one too small for n is passed by.
    if (pool.current->next) {
      pool.current = pool.current->next;
    } else {
      pool_chunk* c = new_chunk(n + pool_first_chunk);
      pool.current->next = c;
      pool.current = c;
    }
    pool.limit = pool.current->bytes() + pool.current->capacity;
  }
  pool.limit -= n;
  return pool.limit;
}

void pool_free_all(alloc_pool& pool) {
  pool_chunk* c = pool.first;
  while (c) {
    pool_chunk* next = c->next;
    mem_free(c);
    c = next;
  }
  pool.first = pool.current = nullptr;
  pool.limit = nullptr;
}

// ---- work stack ----

void stack_init() {
  if (stack_block) return;
  stack_block = static_cast<unsigned char*>(xmalloc(work_stack_size));
  stack_top = work_stack_size;
}

void stack_done() {
  mem_free(stack_block);
  stack_block = nullptr;
  stack_top = 0;
}

size_t work_stack_depth() { return stack_block ? work_stack_size - stack_top : 0; }

size_t work_stack_mark() {
  ensure_stack();
  return stack_top;
}

void work_stack_release(size_t mark) {
  ensure_stack();
  // A mark is an offset in the block, not a depth: an empty stack gives 16384 and one pushed u32
  // gives 16380. A release cannot move the top down, so nested marks must be restored innermost
  // first.
  ORVPC_ASSERT("STACK", mark <= work_stack_size && mark >= stack_top);
  stack_top = mark;
}

void ws_push_u32(uint32_t v) {
  ensure_stack();
  if (stack_top < 4) work_stack_overflow();
  stack_top -= 4;
  // memcpy is used because byte pushes can leave stack_top at an offset not divisible by 4.
  std::memcpy(stack_block + stack_top, &v, 4);
}

uint32_t ws_pop_u32() {
  ORVPC_ASSERT("STACK", stack_block && work_stack_size - stack_top >= 4);
  uint32_t v;
  std::memcpy(&v, stack_block + stack_top, 4);
  stack_top += 4;
  return v;
}

uint32_t ws_peek_u32(size_t offset_from_top) {
  // Testing the offset alone first keeps offset_from_top + 4 from wrapping. After pushing 1 and
  // then 2 as u32, offset 0 reads 2 and offset 4 reads 1.
  ORVPC_ASSERT("STACK", stack_block && offset_from_top <= work_stack_size &&
                            work_stack_size - stack_top >= offset_from_top + 4);
  uint32_t v;
  std::memcpy(&v, stack_block + stack_top + offset_from_top, 4);
  return v;
}

void ws_push_u8(uint8_t v) {
  ensure_stack();
  if (stack_top < 1) work_stack_overflow();
  stack_block[--stack_top] = v;
}

uint8_t ws_pop_u8() {
  ORVPC_ASSERT("STACK", stack_block && stack_top < work_stack_size);
  return stack_block[stack_top++];
}

// ---- strings ----

char* mem_dup_n(const void* bytes, size_t n) {
  // The extra byte also means that n = 0 yields an empty string on the heap, not null.
  char* p = static_cast<char*>(xmalloc(n + 1));
  if (n) std::memcpy(p, bytes, n);
  p[n] = '\0';
  return p;
}

char* str_dup(const char* text) { return text ? mem_dup_n(text, std::strlen(text)) : nullptr; }

void str_trim_right(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  text[n] = '\0';
}

void str_trim_right(std::string& text) {
  size_t n = text.size();
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  text.resize(n);
}

const char* format_static(const char* format, ...) {
  static char buffer[format_static_size];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return buffer;
}

void str_upper(char* text) {
  for (; *text; ++text) *text = ascii_upper(*text);
}

void str_upper(std::string& text) {
  for (char& c : text) c = ascii_upper(c);
}

std::string upper_copy(std::string_view text) {
  std::string s(text);
  str_upper(s);
  return s;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace orvpc
