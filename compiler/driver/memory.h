// Compiler memory: the counted heap (xmalloc/xrealloc/mem_free with a size
// header and a fatal stop on exhaustion), scratch pools (alloc_pool with
// chunk reuse after mark and release), the 16 KB work stack (bounded: an
// overflow is a clear compile error, an underflow an internal assertion) and
// the string helpers (mem_dup_n, str_dup, str_trim_right, format_static,
// ASCII case helpers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvpc {

// ---- heap ----------------------------------------------------------------

// n = 0 gives null; otherwise n bytes (contents undefined) or the fatal stop
// "*** FATAL *** -- not enough memory for compilation" (exit code 255).
void* xmalloc(size_t n);
// As xmalloc, but when n bytes cannot be had, the largest block that can be
// had (below n); its size goes to obtained.
void* xmalloc_upto(size_t n, size_t& obtained);
// n = 0 frees and gives null; a null block is a fresh allocation.
void* xrealloc(void* block, size_t n);
// Null is ignored; a block freed twice is an internal assertion.
void mem_free(void* block);
void mem_zero(void* p, size_t n);
// Size that the caller asked for when the block was allocated.
size_t heap_block_size(const void* block);

// Counters of live heap blocks and bytes (tests and leak checks).
struct heap_counters {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};
heap_counters heap_usage();

// Smallest block size xmalloc_upto may fall back to before the fatal stop.
constexpr size_t heap_upto_minimum = 4096;

// ---- scratch pools ----------------------------------------------------------

// A chunk: link to the next chunk, capacity, then the capacity's bytes.
struct pool_chunk {
  pool_chunk* next;
  uint32_t capacity;
  uint32_t reserved;
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};

// Copying the three words is a mark; assigning them back releases
// everything allocated since, keeping the added chunks for reuse.
struct alloc_pool {
  pool_chunk* first = nullptr;
  pool_chunk* current = nullptr;
  unsigned char* limit = nullptr;
};

constexpr uint32_t pool_first_chunk = 4096;
// Every request is rounded up to this so blocks can hold any object.
constexpr size_t pool_alignment = 16;

void pool_init(alloc_pool& pool);
// n bytes, not zeroed, taken from the top of the free space of the current
// chunk; a new chunk of n + 4096 bytes when no chunk has room.
void* pool_alloc(alloc_pool& pool, size_t n);
void pool_free_all(alloc_pool& pool);

// The compiler's default pool (expression trees, per-build scratch data);
// make initialises it at the start of every make and frees it at the end.
extern alloc_pool default_pool;

// ---- work stack ------------------------------------------------------------

constexpr size_t work_stack_size = 0x4000;

// Allocated by start-up of the STACK module (stack_init), freed by stack_done.
void stack_init();
void stack_done();

// Depth in bytes currently pushed.
size_t work_stack_depth();
// Saved top for later restore (mark and release of the stack).
size_t work_stack_mark();
void work_stack_release(size_t mark);

// Pushing past 16 KB reports "Work stack overflow" as a compile error and
// abandons the compilation (outside a compilation: a fatal error).
// Popping more than was pushed is an internal assertion.
void ws_push_u32(uint32_t v);
uint32_t ws_pop_u32();
uint32_t ws_peek_u32(size_t offset_from_top = 0);
void ws_push_u8(uint8_t v);
uint8_t ws_pop_u8();

// ---- strings ------------------------------------------------------------------

// Heap copy of n bytes followed by a NUL (free with mem_free).
char* mem_dup_n(const void* bytes, size_t n);
// Heap copy of a NUL-terminated string (free with mem_free); null gives null.
char* str_dup(const char* text);
// Removes trailing white space in place.
void str_trim_right(char* text);
void str_trim_right(std::string& text);
// Formats into one static buffer (overwritten by every call); output longer
// than the buffer is cut.
const char* format_static(const char* format, ...) __attribute__((format(printf, 1, 2)));
constexpr size_t format_static_size = 1024;

// ASCII case helpers.
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
void str_upper(char* text);
void str_upper(std::string& text);
std::string upper_copy(std::string_view text);
bool equals_ignore_case(std::string_view a, std::string_view b);
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);

}  // namespace orvpc
