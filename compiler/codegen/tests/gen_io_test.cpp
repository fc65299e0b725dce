// Standard I/O procedures, Str, Halt, FillChar and the bounds of open
// parameters, run on the emulator: every run-time routine is a stand-in
// that logs its number and the dwords it was given (the file address of
// text I/O included) and returns a counter, so a test sees the routines
// called, their arguments in push order and the stack balance.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "codegen/codegen_error.h"
#include "driver/messages.h"
#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;
using T = expr_tag;

// The log shared by the stubs and calls_of lives in emulated memory: log_cursor holds the address
// of the next free dword, and records start in the dword right behind it. The result cells below
// are indexed by routine id, so an id must stay under 1023: result_cells + 4 * 1023 is 0x7FFC, the
// cursor itself, and a stub with that id would count the cursor up as if it were its result.
constexpr uint32_t log_cursor = CpuLayout::globals + 0x7FFC;
constexpr uint32_t log_start = CpuLayout::globals + 0x8000;
constexpr uint32_t result_cells = CpuLayout::globals + 0x7000;
// Offset within the globals. The raw code carries this offset as its immediate, while the logged
// calls show file_address, the same place after relocation.
constexpr uint32_t file_at = 0x100;  // the TEXT variable
constexpr uint32_t file_address = CpuLayout::globals + file_at;
// ESP expected at the end of a run. calls_of compares regs[4] with it, so a routine that removes
// too much or too little, or a missing ADD ESP, fails the test even when the logged calls are
// right.
constexpr uint32_t balanced_esp = CpuLayout::frame - 0x400;

// Logs (id, the m dwords above the return address), answers the dword of
// its result cell and counts it up, and removes `pop` bytes.
Bytes recorder(uint32_t id, uint32_t m, uint16_t pop) {
  Bytes b = {0x56, 0x57, 0x51, 0x8B, 0x3D};
  put32(b, log_cursor);
  b.push_back(0xB8);
  put32(b, id);
  // The last displacement here, 0x10, is the distance from ESP to the last pushed argument: 12
  // bytes for the three saved registers plus 4 for the return address. Saving one register more or
  // less means changing it by 4.
  for (uint8_t x : {0xAB, 0x8D, 0x74, 0x24, 0x10, 0xB9}) b.push_back(x);
  put32(b, m);
  for (uint8_t x : {0xF3, 0xA5, 0x89, 0x3D}) b.push_back(x);
  put32(b, log_cursor);
  // The registers come back in reverse order of saving, before EAX is loaded with the answer, so
  // ECX, ESI and EDI survive the call.
  for (uint8_t x : {0x59, 0x5F, 0x5E, 0xA1}) b.push_back(x);
  put32(b, result_cells + 4 * id);
  b.push_back(0xFF);
  b.push_back(0x05);
  // The cell is counted up after it was read: a cell preset to 40 answers 40, then 41. Two calls
  // of one routine can therefore be told apart by what they return.
  put32(b, result_cells + 4 * id);
  put_ret(b, pop);
  return b;
}

// One logged call. The id is a routine number, named_base plus an index for a named routine, or
// the id a test passed to user_routine.
struct Call {
  uint32_t id;
  std::vector<uint32_t> args;  // in push order
};

// Turns calls into text so that a failed comparison prints both sequences. Ids are decimal and
// arguments upper-case hex: id 4 with 0x10 and 7 gives "#4(10,7) ". The 16-byte buffer holds the
// longest piece, "#", ten digits, "(" and the terminator.
std::string show(const std::vector<Call>& calls) {
  std::string out;
  char buf[16];
  for (const Call& c : calls) {
    std::snprintf(buf, sizeof buf, "#%u(", c.id);
    out += buf;
    for (size_t i = 0; i < c.args.size(); ++i) {
      std::snprintf(buf, sizeof buf, i ? ",%X" : "%X", c.args[i]);
      out += buf;
    }
    out += ") ";
  }
  return out;
}

// Ids of the named stand-ins.
constexpr uint32_t named_base = 200;
struct Named {
  const char* name;
  // Dwords logged and bytes removed differ on purpose. A write routine logs file, value and width,
  // 3 dwords, but removes only 8 bytes, so the file address stays on the stack for the next value.
  // The STR routines leave two dwords behind, the maximum length and the address of the
  // destination.
  uint32_t dwords;
  uint16_t pop;
};
const Named named_routines[] = {
    {"%SYS_WRITE_VARIANT", 3, 8},   {"%SYS_WRITE_CHAR_ARRAY", 4, 12}, {"%SYS_WRITE_WCHAR_ARRAY", 4, 12},
    {"%READ_CHAR_ARRAY", 3, 8},     {"%READ_WCHAR_ARRAY", 3, 8},      {"%READ_OPEN_CHAR_ARRAY", 3, 8},
    {"%READ_OPEN_WCHAR_ARRAY", 3, 8}, {"%SYS_STR_VARIANT", 4, 8},     {"%SYS_STR_INT64", 4, 8},
    {"%SYS_STR_CHAR_ARRAY", 5, 12}, {"%SYS_STR_WCHAR_ARRAY", 5, 12},
};
// Gives 0 for a name that is not in the table; no routine has that id, so a mistyped name shows up
// as a mismatch in the comparison. The case tables below call this while they are initialised, so
// named_routines has to stay above them.
uint32_t named_id(const char* name) {
  for (uint32_t i = 0; i < std::size(named_routines); ++i)
    if (std::strcmp(named_routines[i].name, name) == 0) return named_base + i;
  return 0;
}

// Numbered routines: (number, dwords logged, bytes removed).
struct Numbered {
  int n;
  uint32_t dwords;
  uint16_t pop;
};
// The pop column decides the stack balance. Where it is 4 * dwords the routine removes all it was
// given, as #1 and #65 do with the file address; where it is smaller the rest stays for the
// following calls, as with #62 to #64, which log the file address and remove nothing.
const Numbered numbered_routines[] = {
    // write: file, value, width (the real one: address, width, precision)
    {1, 1, 4}, {2, 3, 8}, {3, 3, 8}, {4, 3, 8}, {5, 3, 8}, {6, 4, 12}, {81, 3, 8}, {82, 3, 8}, {120, 3, 8},
    // read
    {61, 3, 8}, {62, 1, 0}, {63, 1, 0}, {64, 1, 0}, {65, 1, 4}, {66, 2, 4}, {93, 2, 4}, {94, 2, 4}, {95, 2, 4},
    // str: maximum length, address, value, width; the string copy: maximum length
    {16, 1, 4}, {85, 4, 8}, {86, 4, 8}, {87, 4, 8}, {88, 4, 8}, {89, 4, 8}, {90, 5, 12}, {91, 4, 8}, {121, 4, 8},
    // files
    {41, 2, 8}, {42, 2, 8}, {43, 2, 8}, {44, 1, 4}, {45, 1, 4}, {46, 1, 4}, {47, 2, 8}, {48, 2, 8}, {49, 2, 8},
    {50, 1, 4}, {51, 0, 0}, {52, 2, 8}, {53, 2, 8}, {54, 4, 16}, {55, 4, 16}, {56, 1, 4}, {57, 1, 4},
    {58, 2, 8}, {59, 1, 4}, {60, 2, 8}, {67, 1, 4}, {68, 1, 4}, {69, 1, 4}, {92, 3, 12}, {71, 1, 4}, {72, 1, 4},
};

class orvpc_codegen_io : public ExprFixture {
 public:
  void SetUp() override {
    ExprFixture::SetUp();
    // I/O checking is on by default here, so a test that expects no #51 after a checked statement
    // has to switch it off itself.
    set_switch(sw::I, true);
    for (const Numbered& r : numbered_routines) {
      stub_builtin(r.n, next_stub(), recorder(static_cast<uint32_t>(r.n), r.dwords, r.pop));
      // calls_of needs the dword count to find where a record ends, so each stub that is installed
      // must also be entered in dwords_ with the same count that its recorder was built with.
      dwords_[static_cast<uint32_t>(r.n)] = r.dwords;
    }
    for (uint32_t i = 0; i < std::size(named_routines); ++i) {
      const Named& r = named_routines[i];
      stub_routine(r.name, next_stub(), recorder(named_base + i, r.dwords, r.pop));
      dwords_[named_base + i] = r.dwords;
    }
    // The BOOLEAN of the SYSTEM source.
    set_current_identifier("BOOLEAN");
    uint32_t id = insert_identifier();
    cimg().put_u32(id + idf::FLAGS, idf::F_TYPE);
    store_ref(cimg(), id + idf::TYPE, ty(sys::BYTEBOOL));
    // Each test starts without messages and with status 1. The tests of rejected values expect 3
    // after an error, so anything left over from the set-up would spoil them.
    free_loose_messages();
    compile_status = 1;
  }

  // Hands out places 0x40 bytes apart. A recorder takes 46 bytes before its return instruction and
  // 49 with a RET that removes bytes, so it fits; one that grows past 64 bytes would run into the
  // next stub.
  uint32_t next_stub() {
    uint32_t at = stub_cursor_;
    stub_cursor_ += 0x40;
    return at;
  }
  // A user routine of the given type that logs m dwords under `id`.
  uint32_t user_routine(const char* name, EntryRef type, uint32_t id, uint32_t m, uint16_t pop) {
    uint32_t proc = stub_routine(name, next_stub(), recorder(id, m, pop));
    // The stub is created without the wanted signature; the type is stored in the identifier that
    // the procedure entry points to.
    store_ref(cimg(), cimg().u32(proc + pd::IDENT) + idf::TYPE, type);
    dwords_[id] = m;
    return proc;
  }

  // Runs the code; the logged calls in order.
  std::vector<Call> calls_of(const Built& b, CpuResult* out = nullptr) {
    cpu().write32(log_cursor, log_start);
    CpuResult r = run(b);
    EXPECT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " " << last_code;
    if (r.ok) { EXPECT_EQ(r.regs[4], balanced_esp) << "stack not balanced: " << last_code; }
    if (out) *out = r;
    std::vector<Call> calls;
    uint32_t end = cpu().read32(log_cursor);
    // Records have no length field, so the position of each one depends on the dword counts of
    // those before it. The limit of 64 calls ends the loop when a damaged cursor or log would
    // otherwise keep it reading.
    for (uint32_t at = log_start; at < end && calls.size() < 64;) {
      Call c;
      c.id = cpu().read32(at);
      at += 4;
      uint32_t m = dwords_.count(c.id) ? dwords_[c.id] : 0;
      c.args.resize(m);
      // Reverses the logged order into push order. For WRITE(f, x) with x = 1234 the log holds 4,
      // 0, 1234, file address, and args becomes file address, 1234, 0.
      for (uint32_t i = 0; i < m; ++i) c.args[m - 1 - i] = cpu().read32(at + 4 * i);
      at += 4 * m;
      calls.push_back(c);
    }
    return calls;
  }

  // Messages reported so far (and forgets them).
  std::string messages() {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    print_messages_to(f);
    // The stream has to be closed before text and size are read, since open_memstream settles them
    // only on a flush or close. The buffer then belongs to the caller, hence the free after the
    // copy.
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    free_loose_messages();
    return out;
  }

  // ---- types and nodes --------------------------------------------------------
  EntryRef string_type(uint32_t max_len) {
    uint32_t t = image_alloc_zeroed(td::STRING_SIZE);
    cimg().put_u8(t, TYPE_STRING);
    cimg().put_u32(t + td::SIZE, max_len + 1);
    cimg().put_u32(t + td::MAX_LEN, max_len);
    return ref(t);
  }
  // An array indexed 1..n, so its element count is n and not n + 1. The expected counts in the
  // tables rest on that: WRITE of char_array(6) passes 6, STR passes 5.
  EntryRef char_array(uint32_t n, uint32_t element = sys::CHAR) {
    return new_array_type(new_subrange_type(1, static_cast<int32_t>(n), li()), ty(element));
  }
  // Replaces the flags of the node, whereas lv below adds EXPR_LVALUE to those already there.
  expr text() {
    expr f = global(ty(sys::TEXT), file_at);
    expr_set_flags(f, EXPR_LVALUE);
    return f;
  }
  expr lv(expr n) {
    expr_set_flags(n, expr_flags(n) | EXPR_LVALUE);
    return n;
  }
  // A text I/O node: count values, the file, then the slots.
  expr text_io(T tag, expr file, uint32_t count, const std::vector<expr>& slots) {
    expr n = expr_new_node(tag, EXPR_NO_VALUE, EntryRef{}, 0, static_cast<uint32_t>(2 + slots.size()));
    expr_set_word(n, 1, count);
    expr_set_word(n, 2, file);
    for (size_t i = 0; i < slots.size(); ++i) expr_set_word(n, static_cast<uint32_t>(3 + i), slots[i]);
    return n;
  }
  // Builds a node from its raw words, numbered from 1 as expr_set_word expects. A word may be a
  // child node, a plain number or 0 for an absent operand; which it is depends on the tag.
  expr node(T tag, std::vector<uint32_t> words, EntryRef type = {}, uint8_t flags = EXPR_NO_VALUE) {
    expr n = expr_new_node(tag, flags, type, 0, static_cast<uint32_t>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) expr_set_word(n, static_cast<uint32_t>(1 + i), words[i]);
    return n;
  }

  uint32_t stub_cursor_ = 0;
  // Dwords logged per routine id, the counterpart of the m given to recorder.
  std::map<uint32_t, uint32_t> dwords_;
};

// ---- exact code ----------------------------------------------------------------------

// WRITELN(f, x) with x a LONGINT: the file address, x and 0 pushed, #4,
// #1 and, with switch I, #51; WRITE ends with ADD ESP, 4 instead of #1.
TEST_F(orvpc_codegen_io, write_and_writeln_of_a_longint) {
  const Bytes file_push = {0x68, 0x00, 0x01, 0, 0};       // PUSH imm32 (tag-2 fixup)
  const Bytes x_push = {0xFF, 0x35, 0x10, 0, 0, 0, 0x6A, 0x00};  // PUSH [x]; PUSH 0
  const Bytes call = {0xE8, 0, 0, 0, 0};
  for (bool writeln : {true, false}) {
    for (bool check : {true, false}) {
      SCOPED_TRACE(testing::Message() << (writeln ? "WRITELN" : "WRITE") << (check ? " I+" : " I-"));
      set_switch(sw::I, check);
      expr s = text_io(writeln ? T::WRITELN : T::WRITE, text(), 1, {global(li(), 0x10), 0});
      Built b = build_statement(s);
      Bytes want = file_push;
      want.insert(want.end(), x_push.begin(), x_push.end());
      want.insert(want.end(), call.begin(), call.end());
      if (writeln) want.insert(want.end(), call.begin(), call.end());
      else want.insert(want.end(), {0x83, 0xC4, 0x04});
      if (check) want.insert(want.end(), call.begin(), call.end());
      want.push_back(0xC3);
      EXPECT_EQ(hex(b.raw), hex(want));
      cpu().write32(CpuLayout::globals + 0x10, 1234);
      std::vector<Call> want_calls = {{4, {file_address, 1234, 0}}};
      if (writeln) want_calls.push_back({1, {file_address}});
      if (check) want_calls.push_back({51, {}});
      EXPECT_EQ(show(calls_of(b)), show(want_calls));
    }
  }
}

// FILLCHAR: the value in EAX, the count in ECX, the destination in EDI,
// then JECXZ over REP STOSB; a count of 0 leaves the memory alone.
TEST_F(orvpc_codegen_io, fillchar_fills_count_bytes_and_skips_a_zero_count) {
  EntryRef arr = char_array(16, sys::BYTE);
  for (int32_t count : {5, 0, 16}) {
    SCOPED_TRACE(count);
    expr s = node(T::FILLCHAR, {global(arr, 0x200), global(li(), 0x10), k(0x41, ty(sys::BYTE))});
    Built b = build_statement(s);
    std::string code = hex(b.raw);
    // The last 15 characters are five bytes, each printed as two digits and a space. JECXZ jumps
    // over 2 bytes, exactly the REP STOSB, and lands on the RET.
    EXPECT_EQ(code.substr(code.size() - 15), "E3 02 F3 AA C3 ") << code;
    // The buffer is filled with 0x2E first, so that bytes beyond the count can be seen to be
    // untouched: for a count of 5, bytes 0 to 4 become 0x41 and 5 to 15 stay 0x2E.
    Bytes before(16, 0x2E);
    cpu().write(CpuLayout::globals + 0x200, before.data(), before.size());
    cpu().write32(CpuLayout::globals + 0x10, static_cast<uint32_t>(count));
    std::vector<Call> calls = calls_of(b);
    EXPECT_TRUE(calls.empty()) << show(calls);
    Bytes after(17);
    cpu().read(CpuLayout::globals + 0x200, after.data(), 17);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], i < count ? 0x41 : 0x2E) << "byte " << i;
  }
  // Destination through a VAR parameter, count and value from variables.
  expr dst = local(arr, 8, 1, idf::F_VAR | idf::F_BY_ADDRESS);
  Built b = build_statement(node(T::FILLCHAR, {dst, global(li(), 0x10), global(ty(sys::CHAR), 0x14)}));
  cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x300);
  cpu().write32(CpuLayout::globals + 0x10, 3);
  // Only the low byte, 0x7A, belongs to the CHAR. With a count of 3 over a cleared dword the
  // result is 0x007A7A7A: three bytes filled and the fourth left at 0.
  cpu().write32(CpuLayout::globals + 0x14, 0xFFFFFF7A);
  cpu().write32(CpuLayout::globals + 0x300, 0);
  calls_of(b);
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x300), 0x007A7A7Au);
}

// ---- WRITE of every argument kind ------------------------------------------------------------

struct WriteCase {
  const char* name;
  // Builds the value and its width (0: none) and sets memory up.
  std::function<std::pair<expr, expr>(orvpc_codegen_io&)> build;
  Call want;  // the per-value call; the file address comes first
};

// Values narrower than a dword are stored with other bits set above them, so a full-width load
// would be noticed: 0xABCDEFC8 read as a BYTE must arrive as 0xC8 = 200, and 0x123456FB read as a
// SHORTINT as 0xFB = -5. An absent width is passed as 0 by most routines, but as 22 for an
// extended and as -1 for a variant.
const WriteCase write_cases[] = {
    {"longint with width", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x10, static_cast<uint32_t>(-42));
       return std::make_pair(f.global(f.li(), 0x10), f.k(7, f.li()));
     }, {4, {file_address, static_cast<uint32_t>(-42), 7}}},
    {"dword", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x10, 0xFFFFFFF0u);
       return std::make_pair(f.global(f.ty(sys::DWORD), 0x10), expr{0});
     }, {5, {file_address, 0xFFFFFFF0u, 0}}},
    {"byte widened to dword", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x10, 0xABCDEFC8u);
       return std::make_pair(f.global(f.ty(sys::BYTE), 0x10), expr{0});
     }, {5, {file_address, 200, 0}}},
    {"shortint widened to longint", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x10, 0x123456FBu);
       return std::make_pair(f.global(f.ty(sys::SHORTINT), 0x10), expr{0});
     }, {4, {file_address, static_cast<uint32_t>(-5), 0}}},
    {"width from a variable", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x14, 12);
       return std::make_pair(f.k(3, f.li()), f.global(f.li(), 0x14));
     }, {4, {file_address, 3, 12}}},
    {"char", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x10, 0x99999941u);
       return std::make_pair(f.global(f.ty(sys::CHAR), 0x10), f.k(3, f.li()));
     }, {2, {file_address, 0x41, 3}}},
    {"pchar", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x10, 0x00312345u);
       return std::make_pair(f.global(f.ty(sys::PCHAR), 0x10), expr{0});
     }, {81, {file_address, 0x00312345u, 0}}},
    {"pwchar", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x10, 0x00312346u);
       return std::make_pair(f.global(f.ty(sys::PWCHAR), 0x10), expr{0});
     }, {120, {file_address, 0x00312346u, 0}}},
    {"boolean", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::globals + 0x10, 0x77777701u);
       return std::make_pair(f.global(f.ty(sys::BYTEBOOL), 0x10), expr{0});
     }, {82, {file_address, 1, 0}}},
    {"extended variable: its own address, 22 and -1", [](orvpc_codegen_io& f) {
       return std::make_pair(f.global(f.ty(sys::EXTENDED), 0x20), expr{0});
     }, {6, {file_address, CpuLayout::globals + 0x20, 22, 0xFFFFFFFFu}}},
    {"string", [](orvpc_codegen_io& f) {
       return std::make_pair(f.global(f.string_type(20), 0x40), f.k(9, f.li()));
     }, {3, {file_address, CpuLayout::globals + 0x40, 9}}},
    {"variant: address and -1", [](orvpc_codegen_io& f) {
       return std::make_pair(f.global(f.ty(sys::VARIANT), 0x60), expr{0});
     }, {named_id("%SYS_WRITE_VARIANT"), {file_address, CpuLayout::globals + 0x60, 0xFFFFFFFFu}}},
    {"char array: count and address", [](orvpc_codegen_io& f) {
       return std::make_pair(f.global(f.char_array(6), 0x70), f.k(2, f.li()));
     }, {named_id("%SYS_WRITE_CHAR_ARRAY"), {file_address, 6, CpuLayout::globals + 0x70, 2}}},
    {"wide char array", [](orvpc_codegen_io& f) {
       return std::make_pair(f.global(f.char_array(4, sys::WCHAR), 0x70), expr{0});
     }, {named_id("%SYS_WRITE_WCHAR_ARRAY"), {file_address, 4, CpuLayout::globals + 0x70, 0}}},
    {"open char array: bound and address", [](orvpc_codegen_io& f) {
       // An open parameter takes two dwords of the frame: the address at frame + 8 and the high
       // bound at frame + 12. The bound is passed on as it stands, 9 here, whereas an array of
       // fixed size passes its element count.
       f.cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x80);
       f.cpu().write32(CpuLayout::frame + 12, 9);
       return std::make_pair(f.local(new_open_array_type(f.ty(sys::CHAR), 1, true), 8), expr{0});
     }, {named_id("%SYS_WRITE_CHAR_ARRAY"), {file_address, 9, CpuLayout::globals + 0x80, 0}}},
    {"open string: its address word", [](orvpc_codegen_io& f) {
       // The bound of 30 is set but must not appear among the arguments: a string carries its own
       // length, so routine #3 gets only the address.
       f.cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x90);
       f.cpu().write32(CpuLayout::frame + 12, 30);
       return std::make_pair(f.local(f.ty(sys::OPEN_STRING), 8), expr{0});
     }, {3, {file_address, CpuLayout::globals + 0x90, 0}}},
};

TEST_F(orvpc_codegen_io, write_of_every_argument_kind) {
  for (const WriteCase& c : write_cases) {
    SCOPED_TRACE(c.name);
    auto [value, width] = c.build(*this);
    std::vector<expr> slots = {value, width};
    // A real has a third slot for the precision. Without it the node would be one word short of
    // what WRITE reads for this kind of value.
    if (type_kind(expr_type(value)) == TYPE_REAL) slots.push_back(0);
    Built b = build_statement(text_io(T::WRITE, text(), 1, slots));
    std::vector<Call> want = {c.want, {51, {}}};
    EXPECT_EQ(show(calls_of(b)), show(want)) << last_code;
  }
}

// A real is written through an EXTENDED temporary: WRITE(d:10) pushes the
// temporary's address, 10 and -1; WRITE(d:10:3) pushes 3 as precision.
TEST_F(orvpc_codegen_io, real_values_are_written_as_extended) {
  const double d = -2.75;
  for (expr precision : {expr{0}, k(3, li())}) {
    cpu().write(CpuLayout::globals + 0x30, &d, 8);
    Built b = build_statement(text_io(T::WRITE, text(), 1, {global(ty(sys::DOUBLE), 0x30), k(10, li()), precision}));
    std::vector<Call> calls = calls_of(b);
    ASSERT_EQ(calls.size(), 2u) << show(calls);
    ASSERT_EQ(calls[0].id, 6u) << show(calls);
    EXPECT_EQ(calls[0].args[0], file_address);
    EXPECT_EQ(calls[0].args[2], 10u);
    EXPECT_EQ(calls[0].args[3], precision ? 3u : 0xFFFFFFFFu);
    uint8_t ext[10];
    cpu().read(calls[0].args[1], ext, 10);
    EXPECT_EQ(extended_to_double(ext), d);
    EXPECT_LT(calls[0].args[1], CpuLayout::frame) << "a frame temporary";
  }
}

// Several values keep the file address on the stack across the calls;
// WRITELN without values calls #1 only.
TEST_F(orvpc_codegen_io, several_values_and_no_values) {
  cpu().write32(CpuLayout::globals + 0x10, 5);
  cpu().write32(CpuLayout::globals + 0x14, 0x21);
  expr s = text_io(T::WRITELN, text(), 3,
                   {global(li(), 0x10), 0, global(ty(sys::CHAR), 0x14), k(4, li()), global(ty(sys::DWORD), 0x10), 0});
  std::vector<Call> want = {{4, {file_address, 5, 0}}, {2, {file_address, 0x21, 4}}, {5, {file_address, 5, 0}},
                            {1, {file_address}}, {51, {}}};
  EXPECT_EQ(show(calls_of(build_statement(s))), show(want));
  set_switch(sw::I, false);
  EXPECT_EQ(show(calls_of(build_statement(text_io(T::WRITELN, text(), 0, {})))), show({{1, {file_address}}}));
  // With no values and the check off, WRITE calls nothing: the file address is pushed, removed
  // again with ADD ESP, 4, and the code returns.
  EXPECT_EQ(hex(build_statement(text_io(T::WRITE, text(), 0, {})).raw), "68 00 01 00 00 83 C4 04 C3 ");
}

// A file given as a VAR parameter: its address comes from the parameter's slot.
TEST_F(orvpc_codegen_io, file_through_a_var_parameter) {
  expr f = lv(local(ty(sys::TEXT), 8, 1, idf::F_VAR | idf::F_BY_ADDRESS));
  // The slot holds another address than the global TEXT variable, so code that used the variable
  // or the slot's own address would show a different first argument.
  cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x400);
  cpu().write32(CpuLayout::globals + 0x10, 77);
  expr s = text_io(T::WRITELN, f, 2, {global(li(), 0x10), 0, global(li(), 0x10), 0});
  std::vector<Call> want = {{4, {CpuLayout::globals + 0x400, 77, 0}}, {4, {CpuLayout::globals + 0x400, 77, 0}},
                            {1, {CpuLayout::globals + 0x400}}, {51, {}}};
  EXPECT_EQ(show(calls_of(build_statement(s))), show(want));
}

// Values without a built-in writer go to "__WRITER" (file, value, width
// or a LONGINT 0); the first entry whose parameters fit is called, even
// with the file in a register that the calls spill.
TEST_F(orvpc_codegen_io, user_writer_and_unwritable_values) {
  EntryRef rec = record_type(8), other = record_type(12);
  EntryRef text_t = ty(sys::TEXT);
  user_routine("__WRITER", proc_type(attr::PASCAL, {{text_t, 2}, {rec, 2}, {li(), 1}}), 300, 3, 12);
  user_routine("__WRITER", proc_type(attr::PASCAL, {{text_t, 2}, {other, 2}, {li(), 1}}), 301, 3, 12);
  for (bool by_reference : {false, true}) {
    SCOPED_TRACE(by_reference ? "file parameter" : "global file");
    expr f = by_reference ? lv(local(text_t, 8, 1, idf::F_VAR | idf::F_BY_ADDRESS)) : text();
    uint32_t at = by_reference ? CpuLayout::globals + 0x400 : file_address;
    cpu().write32(CpuLayout::frame + 8, at);
    expr s = text_io(T::WRITE, f, 3,
                     {lv(global(rec, 0x40)), k(6, li()), lv(global(other, 0x60)), 0, global(li(), 0x10), 0});
    cpu().write32(CpuLayout::globals + 0x10, 8);
    std::vector<Call> want = {{300, {at, CpuLayout::globals + 0x40, 6}},
                              {301, {at, CpuLayout::globals + 0x60, 0}},
                              {4, {at, 8, 0}},
                              {51, {}}};
    EXPECT_EQ(show(calls_of(build_statement(s))), show(want));
  }
  // Reading the messages also discards them, so the search after the INT64 case sees only what
  // that case reports.
  EXPECT_EQ(messages().find("can't"), std::string::npos);
  // An INT64 has no writer here: an error at the value, the rest is still compiled.
  compile_status = 1;
  expr s = text_io(T::WRITE, text(), 2, {global(ty(sys::INT64), 0x40), 0, global(li(), 0x10), 0});
  // The 8 comes from the loop above: the emulated memory keeps its content from one run to the
  // next.
  std::vector<Call> want = {{4, {file_address, 8, 0}}, {51, {}}};
  EXPECT_EQ(show(calls_of(build_statement(s))), show(want));
  EXPECT_EQ(compile_status, 3);
  EXPECT_NE(messages().find("This expression can't be written"), std::string::npos);
}

// ---- READ ------------------------------------------------------------------------------------

// READ(f, a, b): #63 twice with the file address on the stack, EAX into
// a and b, ADD ESP, 4; READLN ends with #65.
TEST_F(orvpc_codegen_io, read_of_two_longints_and_readln) {
  for (bool line : {false, true}) {
    // Set again in each round, because the stub counts the cell up: the first READ takes 40 and
    // 41, and READLN would otherwise go on with 42.
    cpu().write32(result_cells + 4 * 63, 40);
    expr s = text_io(line ? T::READLN : T::READ, text(), 2, {global(li(), 0x10), global(li(), 0x14)});
    Built b = build_statement(s);
    std::vector<Call> want = {{63, {file_address}}, {63, {file_address}}};
    if (line) want.push_back({65, {file_address}});
    want.push_back({51, {}});
    EXPECT_EQ(show(calls_of(b)), show(want));
    EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x10), 40u);
    EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x14), 41u);
    // The trailing E8 is the call of #51, so the file address must be gone from the stack before
    // the check. READLN needs no ADD ESP here, since #65 removes the address itself.
    if (!line) { EXPECT_NE(hex(b.raw).find("83 C4 04 E8"), std::string::npos) << hex(b.raw); }
  }
}

struct ReadCase {
  const char* name;
  std::function<expr(orvpc_codegen_io&)> variable;
  Call want;
  // A stored_size of 0 marks the routines that are given the variable's address; the stubs write
  // nothing there, so there is no value to compare.
  uint32_t stored_at = 0, stored = 0, stored_size = 0;  // what lands in memory
};

// Integers and characters come back in EAX and are stored by the generated code, so their routines
// get only the file. Reals, strings and arrays are filled in by the routine, which therefore gets
// the address, for strings and arrays with the maximum length, element count or bound in front of
// it.
const ReadCase read_cases[] = {
    {"dword", [](orvpc_codegen_io& f) { return f.lv(f.global(f.ty(sys::DWORD), 0x10)); },
     {64, {file_address}}, 0x10, 0x500, 4},
    {"word: AX stored", [](orvpc_codegen_io& f) { return f.lv(f.global(f.ty(sys::WORD), 0x10)); },
     {64, {file_address}}, 0x10, 0x500, 2},
    {"char: AL stored", [](orvpc_codegen_io& f) { return f.lv(f.global(f.ty(sys::CHAR), 0x10)); },
     {62, {file_address}}, 0x10, 0x500 & 0xFF, 1},
    {"single", [](orvpc_codegen_io& f) { return f.lv(f.global(f.ty(sys::SINGLE), 0x20)); },
     {93, {file_address, CpuLayout::globals + 0x20}}},
    {"double", [](orvpc_codegen_io& f) { return f.lv(f.global(f.ty(sys::DOUBLE), 0x20)); },
     {94, {file_address, CpuLayout::globals + 0x20}}},
    {"extended", [](orvpc_codegen_io& f) { return f.lv(f.global(f.ty(sys::EXTENDED), 0x20)); },
     {95, {file_address, CpuLayout::globals + 0x20}}},
    {"real48", [](orvpc_codegen_io& f) { return f.lv(f.global(f.ty(sys::REAL48), 0x20)); },
     {66, {file_address, CpuLayout::globals + 0x20}}},
    {"string: maximum length and address", [](orvpc_codegen_io& f) { return f.lv(f.global(f.string_type(30), 0x40)); },
     {61, {file_address, 30, CpuLayout::globals + 0x40}}},
    {"open string: bound and address", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x90);
       f.cpu().write32(CpuLayout::frame + 12, 40);
       return f.lv(f.local(f.ty(sys::OPEN_STRING), 8));
     }, {61, {file_address, 40, CpuLayout::globals + 0x90}}},
    {"char array", [](orvpc_codegen_io& f) { return f.lv(f.global(f.char_array(8), 0x70)); },
     {named_id("%READ_CHAR_ARRAY"), {file_address, 8, CpuLayout::globals + 0x70}}},
    {"wide char array", [](orvpc_codegen_io& f) { return f.lv(f.global(f.char_array(3, sys::WCHAR), 0x70)); },
     {named_id("%READ_WCHAR_ARRAY"), {file_address, 3, CpuLayout::globals + 0x70}}},
    {"open char array", [](orvpc_codegen_io& f) {
       f.cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x80);
       f.cpu().write32(CpuLayout::frame + 12, 5);
       return f.lv(f.local(new_open_array_type(f.ty(sys::CHAR), 1, true), 8));
     }, {named_id("%READ_OPEN_CHAR_ARRAY"), {file_address, 5, CpuLayout::globals + 0x80}}},
};

TEST_F(orvpc_codegen_io, read_of_every_variable_kind) {
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(c.name);
    cpu().write32(result_cells + 4 * c.want.id, 0x500);
    cpu().write32(CpuLayout::globals + 0x10, 0xEEEEEEEEu);
    Built b = build_statement(text_io(T::READ, text(), 1, {c.variable(*this)}));
    std::vector<Call> want = {c.want, {51, {}}};
    EXPECT_EQ(show(calls_of(b)), show(want)) << last_code;
    if (c.stored_size) {
      // Computes the bytes that must keep the 0xEE filling. For a WORD the mask is 0xFFFF, keep is
      // 0xEEEE0000 and the dword must read 0xEEEE0500; a CHAR gives 0xEEEEEE00. Size 4 is handled
      // apart because shifting a 32-bit value by 32 is undefined.
      uint32_t keep = c.stored_size == 4 ? 0 : 0xEEEEEEEEu & ~((1u << (8 * c.stored_size)) - 1);
      EXPECT_EQ(cpu().read32(CpuLayout::globals + c.stored_at), keep | c.stored);
    }
  }
}

// With R on, an integer or character read into a subrange is checked
// (BOUND, interrupt 5 when out of range); a BYTE (0..255) is not.
TEST_F(orvpc_codegen_io, range_checked_reads) {
  set_switch(sw::R, true);
  EntryRef small = new_subrange_type(1, 10, li()), around_zero = new_subrange_type(-5, 5, li());
  EntryRef letters = new_subrange_type('a', 'z', ty(sys::CHAR));
  struct Case {
    EntryRef type;
    int routine;
    uint32_t answer;
    bool in_range;
  } cases[] = {{small, 64, 7, true},
               {small, 64, 11, false},
               {around_zero, 63, static_cast<uint32_t>(-5), true},
               {around_zero, 63, static_cast<uint32_t>(-6), false},
               {letters, 62, 'q', true},
               {letters, 62, 0x1200 | 'q', true},
               {letters, 62, 'A', false},
               {ty(sys::BYTE), 64, 300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.routine << " answering " << c.answer);
    cpu().write32(result_cells + 4 * static_cast<uint32_t>(c.routine), c.answer);
    cpu().write32(CpuLayout::globals + 0x10, 0);
    Built b = build_statement(text_io(T::READ, text(), 1, {lv(global(c.type, 0x10))}));
    // MOVZX EAX, AL directly before BOUND: the check compares all of EAX, so without the widening
    // 0x1271 would be out of range although the character is 'q'.
    if (c.routine == 62) { EXPECT_NE(hex(b.raw).find("0F B6 C0 62"), std::string::npos) << hex(b.raw); }
    if (refs_equal(c.type, ty(sys::BYTE))) { EXPECT_EQ(hex(b.raw).find(" 62 "), std::string::npos) << hex(b.raw); }
    // Runs the code directly and not through calls_of, which would report the expected interrupt
    // as a failure. The cursor therefore has to be reset by hand.
    cpu().write32(log_cursor, log_start);
    CpuResult r = run(b);
    if (c.in_range) {
      ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " " << last_code;
      // These types occupy one byte and the cell was cleared before, so the whole dword equals the
      // low byte of the answer: -5 is read back as 0xFB.
      EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x10), c.answer & 0xFF) << last_code;
    } else {
      EXPECT_EQ(r.interrupt, 5) << last_code;
      // The old 0 proves the order of check and store: BOUND must come first, or the variable
      // would hold the bad value when the interrupt is raised.
      EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x10), 0u) << "nothing stored";
    }
  }
}

// A record without "__READER" cannot be read; one with a reader gets
// (file, variable).
TEST_F(orvpc_codegen_io, user_reader_and_unreadable_variables) {
  EntryRef rec = record_type(8);
  expr s = text_io(T::READLN, text(), 2, {lv(global(rec, 0x40)), lv(global(li(), 0x10))});
  cpu().write32(result_cells + 4 * 63, 3);
  std::vector<Call> want = {{63, {file_address}}, {65, {file_address}}, {51, {}}};
  // The unreadable record is skipped, yet the LONGINT after it, the end of line and the I/O check
  // are still generated, and the stack stays balanced.
  EXPECT_EQ(show(calls_of(build_statement(s))), show(want));
  EXPECT_EQ(compile_status, 3);
  EXPECT_NE(messages().find("This variable can't be read"), std::string::npos);
  // With a reader (VAR file, VAR record) the record is read through it.
  user_routine("__READER", proc_type(attr::PASCAL, {{ty(sys::TEXT), 2}, {rec, 2}}), 310, 2, 8);
  compile_status = 1;
  want = {{310, {file_address, CpuLayout::globals + 0x40}}, {63, {file_address}}, {65, {file_address}}, {51, {}}};
  EXPECT_EQ(show(calls_of(build_statement(s))), show(want));
  EXPECT_EQ(compile_status, 1);
  // The VAR parameter refuses a value that is not a variable.
  expr not_variable = global(rec, 0x40);
  expr_set_flags(not_variable, 0);
  calls_of(build_statement(text_io(T::READ, text(), 1, {not_variable})));
  EXPECT_EQ(compile_status, 3);
  EXPECT_NE(messages().find("This variable can't be read"), std::string::npos);
}

// ---- STR ---------------------------------------------------------------------------------------

// STR(x, s): the values go into a cleared 255-character temporary (its
// maximum length and address pushed, per value the STR routines, ADD ESP,
// 8), which #16 then copies into s with s's maximum length; never #51.
// s itself is not touched before: a value may read it.
TEST_F(orvpc_codegen_io, str_of_every_value_kind) {
  EntryRef s20 = string_type(20);
  const uint32_t s_at = CpuLayout::globals + 0x200;
  struct Case {
    const char* name;
    std::function<std::pair<expr, expr>()> value;
    uint32_t routine;
    // Arrays of fixed size pass the element count less 1 here, 5 for six elements, which matches
    // the high bound that an open array passes unchanged. The INT64 passes -1 for an absent width,
    // the other kinds without a width pass 0.
    std::vector<uint32_t> pushed;  // after the maximum length and the address
  } cases[] = {
      {"longint", [&] { return std::make_pair(global(li(), 0x10), k(5, li())); }, 88, {0x1234, 5}},
      {"dword", [&] { return std::make_pair(global(ty(sys::DWORD), 0x10), expr{0}); }, 89, {0x1234, 0}},
      {"char", [&] { return std::make_pair(global(ty(sys::CHAR), 0x10), expr{0}); }, 85, {0x34, 0}},
      {"pchar", [&] { return std::make_pair(global(ty(sys::PCHAR), 0x10), expr{0}); }, 86, {0x1234, 0}},
      {"pwchar", [&] { return std::make_pair(global(ty(sys::PWCHAR), 0x10), expr{0}); }, 121, {0x1234, 0}},
      {"boolean", [&] { return std::make_pair(global(ty(sys::BYTEBOOL), 0x10), expr{0}); }, 91, {0x34, 0}},
      {"string", [&] { return std::make_pair(global(string_type(9), 0x40), expr{0}); }, 87,
       {CpuLayout::globals + 0x40, 0}},
      {"int64", [&] { return std::make_pair(global(ty(sys::INT64), 0x40), expr{0}); },
       named_id("%SYS_STR_INT64"), {CpuLayout::globals + 0x40, 0xFFFFFFFFu}},
      {"variant", [&] { return std::make_pair(global(ty(sys::VARIANT), 0x40), k(3, li())); },
       named_id("%SYS_STR_VARIANT"), {CpuLayout::globals + 0x40, 3}},
      {"char array: element count - 1", [&] { return std::make_pair(global(char_array(6), 0x70), expr{0}); },
       named_id("%SYS_STR_CHAR_ARRAY"), {5, CpuLayout::globals + 0x70, 0}},
      {"wide char array", [&] { return std::make_pair(global(char_array(3, sys::WCHAR), 0x70), k(1, li())); },
       named_id("%SYS_STR_WCHAR_ARRAY"), {2, CpuLayout::globals + 0x70, 1}},
      {"open char array: bound and address", [&] {
         cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x80);
         cpu().write32(CpuLayout::frame + 12, 11);
         return std::make_pair(local(new_open_array_type(ty(sys::CHAR), 1, true), 8), expr{0});
       }, named_id("%SYS_STR_CHAR_ARRAY"), {11, CpuLayout::globals + 0x80, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [value, width] = c.value();
    cpu().write32(CpuLayout::globals + 0x10, 0x1234);
    cpu().write32(s_at, 0x44434207);
    // The destination is a STRING[20] seen as an open string: the node carries the variable and
    // its maximum length, and that 20 is the single dword logged by #16.
    expr dst = node(T::STR2OPN, {lv(global(s20, 0x200)), 20}, ty(sys::OPEN_STRING), EXPR_LVALUE);
    Built b = build_statement(node(T::STR, {1, dst, value, width}));
    std::vector<Call> calls = calls_of(b);
    ASSERT_EQ(calls.size(), 2u) << show(calls);
    uint32_t temp = calls[0].args.size() > 1 ? calls[0].args[1] : 0;
    std::vector<uint32_t> args = {255, temp};
    args.insert(args.end(), c.pushed.begin(), c.pushed.end());
    EXPECT_EQ(show(calls), show({{c.routine, args}, {16, {20}}})) << last_code;
    EXPECT_NE(temp, s_at);
    // Starts at 0xFF so that the 0 expected below must come from the read. It is the length byte
    // of the temporary, which the generated code has to clear before the first value is added.
    uint8_t temp_length = 0xFF;
    cpu().read(temp, &temp_length, 1);
    EXPECT_EQ(temp_length, 0) << "the temporary cleared";
    EXPECT_EQ(cpu().read32(s_at), 0x44434207u) << "s untouched until the copy";
    std::string code = hex(b.raw);
    // ADD ESP, 8 removes the maximum length and the address of the temporary, which the STR
    // routines leave on the stack so that several values can be appended to the same string.
    EXPECT_NE(code.find("83 C4 08 "), std::string::npos) << code;
  }
}

// STR(r, s) converts r to DOUBLE; into an open-string parameter its bound
// and its address are pushed.
TEST_F(orvpc_codegen_io, str_of_a_real_into_an_open_string_parameter) {
  const uint8_t ext[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40};  // 3.0
  cpu().write(CpuLayout::globals + 0x20, ext, 10);
  cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x300);
  cpu().write32(CpuLayout::frame + 12, 60);
  expr dst = lv(local(ty(sys::OPEN_STRING), 8));
  // The destination already is an open string and needs no STR2OPN node: the 60 that #16 gets is
  // read from the bound at frame + 12. A real takes three slots here too, the value, the width 8
  // and the precision 2.
  Built b = build_statement(node(T::STR, {1, dst, global(ty(sys::EXTENDED), 0x20), k(8, li()), k(2, li())}));
  std::vector<Call> calls = calls_of(b);
  ASSERT_EQ(calls.size(), 2u) << show(calls);
  EXPECT_EQ(calls[0].id, 90u);
  ASSERT_EQ(calls[0].args.size(), 5u);
  EXPECT_EQ(calls[0].args[0], 255u);
  EXPECT_EQ(show({calls[1]}), show({{16, {60}}}));
  EXPECT_EQ(calls[0].args[3], 8u);
  EXPECT_EQ(calls[0].args[4], 2u);
  double d = 0;
  // The third argument is an address, not the value: eight bytes are read there as a DOUBLE after
  // the conversion from EXTENDED.
  cpu().read(calls[0].args[2], &d, 8);
  EXPECT_EQ(d, 3.0);
  // A value that does not convert to STRING is the fatal type mismatch.
  std::string text;
  // Unlike WRITE, which reports a value it can't handle and goes on, STR ends the generation with
  // an exception here, so nothing is run and only the text is compared.
  try {
    build_statement(node(T::STR, {1, dst, global(record_type(4), 0x40), 0}));
  } catch (const codegen_abort& a) {
    text = a.text;
  }
  EXPECT_EQ(text, "type mismatch");
}

// ---- file routines -----------------------------------------------------------------------------

TEST_F(orvpc_codegen_io, file_routines_push_their_arguments_and_check_as_marked) {
  EntryRef untyped = ty(sys::FILE);
  const uint32_t fa = CpuLayout::globals + 0x500, buf = CpuLayout::globals + 0x600;
  auto f = [&] { return lv(global(untyped, 0x500)); };
  auto b_ = [&] { return lv(global(char_array(64, sys::BYTE), 0x600)); };
  struct Case {
    const char* name;
    std::function<expr()> statement;
    Call want;
    bool checked;
  } cases[] = {
      {"reset untyped: record size 1", [&] { return node(T::RESET_FILE, {f(), 0}); }, {41, {fa, 1}}, true},
      {"reset untyped with 512", [&] { return node(T::RESET_FILE, {f(), k(512, li())}); }, {41, {fa, 512}}, true},
      {"append untyped", [&] { return node(T::APPEND_FILE, {f(), 0}); }, {42, {fa, 1}}, true},
      {"rewrite untyped", [&] { return node(T::REWRITE_FILE, {f(), 0}); }, {43, {fa, 1}}, true},
      {"reset text", [&] { return node(T::RESET_TEXT, {text(), 0}); }, {44, {file_address}}, true},
      {"append text", [&] { return node(T::APPEND_TEXT, {text(), 0}); }, {45, {file_address}}, true},
      {"rewrite text", [&] { return node(T::REWRITE_TEXT, {text(), 0}); }, {46, {file_address}}, true},
      {"reset typed: element size", [&] { return node(T::RESET_FILEOF, {f(), 6}); }, {47, {fa, 6}}, true},
      {"append typed", [&] { return node(T::APPEND_FILEOF, {f(), 6}); }, {48, {fa, 6}}, true},
      {"rewrite typed", [&] { return node(T::REWRITE_FILEOF, {f(), 6}); }, {49, {fa, 6}}, true},
      {"close", [&] { return node(T::CLOSE, {f()}); }, {50, {fa}}, true},
      {"read typed", [&] { return node(T::READ_FILEOF, {f(), b_()}); }, {52, {fa, buf}}, true},
      {"write typed", [&] { return node(T::WRITE_FILEOF, {f(), b_()}); }, {53, {fa, buf}}, true},
      {"blockread", [&] { return node(T::BLOCKREAD, {f(), b_(), k(10, li()), 0}); }, {54, {fa, buf, 10, 0}}, true},
      {"blockwrite", [&] { return node(T::BLOCKWRITE, {f(), b_(), global(li(), 0x10), 0}); },
       {55, {fa, buf, 0x33, 0}}, true},
      {"seek", [&] { return node(T::SEEK, {f(), k(99, li())}); }, {58, {fa, 99}}, false},
      {"truncate", [&] { return node(T::TRUNCATE, {f()}); }, {59, {fa}}, false},
      {"assign", [&] { return node(T::ASSIGN, {f(), lv(global(string_type(79), 0x700))}); },
       {60, {fa, CpuLayout::globals + 0x700}}, false},
      {"settextbuf with size", [&] { return node(T::SETTEXTBUF, {text(), b_(), k(32, li())}); },
       {92, {file_address, buf, 32}}, false},
      {"settextbuf: size of the buffer", [&] { return node(T::SETTEXTBUF, {text(), b_(), 0}); },
       {92, {file_address, buf, 64}}, false},
      {"halt", [&] { return node(T::HALT, {0}); }, {72, {0}}, false},
      {"halt with a code", [&] { return node(T::HALT, {global(li(), 0x10)}); }, {72, {0x33}}, false},
      {"runerror", [&] { return node(T::RUNERROR, {k(201, li())}); }, {71, {201}}, false},
  };
  for (bool check : {true, false}) {
    set_switch(sw::I, check);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (check ? " I+" : " I-"));
      cpu().write32(CpuLayout::globals + 0x10, 0x33);
      std::vector<Call> want = {c.want};
      if (check && c.checked) want.push_back({51, {}});
      EXPECT_EQ(show(calls_of(build_statement(c.statement()))), show(want)) << last_code;
    }
  }
}

// BLOCKREAD with a result variable: EAX stored into it and no check.
TEST_F(orvpc_codegen_io, blockread_with_a_result_variable) {
  cpu().write32(result_cells + 4 * 54, 17);
  cpu().write32(CpuLayout::globals + 0x10, 0);
  expr s = node(T::BLOCKREAD, {lv(global(ty(sys::FILE), 0x500)), lv(global(char_array(64, sys::BYTE), 0x600)),
                               k(64, li()), lv(global(li(), 0x10))});
  std::vector<Call> want = {{54, {CpuLayout::globals + 0x500, CpuLayout::globals + 0x600, 64, 1}}};
  EXPECT_EQ(show(calls_of(build_statement(s))), show(want));
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x10), 17u);
}

// FILEPOS and FILESIZE give EAX, EOF and EOLN AL; no check, whatever I;
// a value held in EAX across them is kept.
TEST_F(orvpc_codegen_io, file_functions_give_their_results) {
  struct Case {
    T tag;
    int routine;
    EntryRef type;
  } cases[] = {{T::FILEPOS, 56, li()},
               {T::FILESIZE, 57, li()},
               {T::EOF_, 67, ty(sys::BYTEBOOL)},
               {T::TEXT_EOF, 68, ty(sys::BYTEBOOL)},
               {T::EOLN, 69, ty(sys::BYTEBOOL)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    // The bits above AL are set on purpose. FILEPOS and FILESIZE must add all of 0x12345601 to
    // 1000, while the BYTEBOOL functions may use only the 1 and give 1001.
    cpu().write32(result_cells + 4 * static_cast<uint32_t>(c.routine), 0x12345601);
    cpu().write32(CpuLayout::globals + 0x10, 1000);
    expr call = un(c.tag, c.type, c.tag == T::FILEPOS || c.tag == T::FILESIZE ? lv(global(ty(sys::FILE), 0x500)) : text());
    expr sum = bin(T::OP_ADD, li(), global(li(), 0x10),
                   c.type.offs == sys::LONGINT ? call : un(T::RETYPE, li(), call));
    if (c.type.offs != sys::LONGINT) {
      // A BYTEBOOL widened by hand: the operands of the sum are LONGINT.
      EntryRef widened = new_subrange_type(0, 255, li());
      expr cast = node(T::CAST_RANGE, {call, 0, 255, 1, 1, 4, 0, 0}, widened, 0);
      sum = bin(T::OP_ADD, li(), global(li(), 0x10), cast);
    }
    // The run's registers are needed besides the calls, so calls_of hands them out through r;
    // regs[0] is EAX with the sum.
    CpuResult r;
    std::vector<Call> calls = calls_of(build_value(sum), &r);
    uint32_t at = c.tag == T::FILEPOS || c.tag == T::FILESIZE ? CpuLayout::globals + 0x500 : file_address;
    EXPECT_EQ(show(calls), show({{static_cast<uint32_t>(c.routine), {at}}}));
    EXPECT_EQ(r.regs[0], 1000u + (c.type.offs == sys::LONGINT ? 0x12345601u : 1u)) << last_code;
  }
}

// ---- the I/O check after procedure calls ----------------------------------------------------------

TEST_F(orvpc_codegen_io, io_check_after_procedure_calls_of_the_marked_convention) {
  EntryRef proc = proc_type(attr::IO_CHECK, {{li(), 1}});
  EntryRef func = proc_type(attr::IO_CHECK, {{li(), 1}}, li());
  EntryRef plain = proc_type(attr::PASCAL, {{li(), 1}});
  uint32_t p = user_routine("P", proc, 320, 1, 4);
  uint32_t q = user_routine("Q", func, 321, 1, 4);
  uint32_t r = user_routine("R", plain, 322, 1, 4);
  for (bool check : {true, false}) {
    set_switch(sw::I, check);
    std::vector<Call> want = {{320, {1}}};
    if (check) want.push_back({51, {}});
    EXPECT_EQ(show(calls_of(build_statement(call(proc, p, {k(1, li())})))), show(want));
    EXPECT_EQ(show(calls_of(build_statement(call(func, q, {k(2, li())})))), show({{321, {2}}}));
    EXPECT_EQ(show(calls_of(build_statement(call(plain, r, {k(3, li())})))), show({{322, {3}}}));
  }
}

// ---- open parameters --------------------------------------------------------------------------------

// HIGH of an open array or string reads the word after the address; the
// string view of an open string gives LENGTH as its first byte.
TEST_F(orvpc_codegen_io, bounds_and_length_of_open_parameters) {
  cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x100);
  cpu().write32(CpuLayout::frame + 12, 41);
  // Little-endian, so the first byte in memory is 0x03, the length, followed by three characters.
  // The same address serves the array and the string cases, as HIGH reads only the frame.
  cpu().write32(CpuLayout::globals + 0x100, 0x61616103);
  EntryRef open = new_open_array_type(li(), 1, true);
  Built high_arr = build_value(un(T::OPNARR_HIGH, li(), local(open, 8)));
  // One load from EBP + 12 and a return: the bound is taken from the frame without touching the
  // address at EBP + 8.
  EXPECT_EQ(hex(high_arr.raw), "8B 45 0C C3 ");
  CpuResult r = run(high_arr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], 41u);
  r = run(build_value(un(T::OPNSTR_HIGH, li(), local(ty(sys::OPEN_STRING), 8))));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], 41u);
  expr view = un(T::OPN2STR, ty(sys::STRING), local(ty(sys::OPEN_STRING), 8));
  Built length = build_value(un(T::RETYPE, ty(sys::BYTE), view));
  r = run(length);
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(r.regs[0], 3u) << last_code;
  // Through a VAR parameter holding the open string's address.
  expr by_ref = local(ty(sys::OPEN_STRING), 16, 1, idf::F_VAR | idf::F_BY_ADDRESS);
  // The slot at frame + 16 points to the pair at frame + 8, so the bound is found 4 bytes behind
  // the address loaded from the slot and not behind the slot itself.
  cpu().write32(CpuLayout::frame + 16, CpuLayout::frame + 8);
  r = run(build_value(un(T::OPNSTR_HIGH, li(), by_ref)));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], 41u);
  // The multi-dimensional form: one bound per dimension after the address.
  EntryRef open3 = new_open_array_type(li(), 3, false);
  // Looks at the operand on the generator's value stack instead of running code: three bounds of 4
  // bytes each make a 12-byte memory operand, beginning at offset 12 just after the address.
  build([&](ExprGen& eg, CodeGen& g) {
    eg.gen_expr(un(T::OPNARR_HIGH, li(), local(open3, 8)));
    EXPECT_EQ(g.anst.top().tag, VAL_TAG_MEM);
    EXPECT_EQ(g.anst.top().offs, 12);
    EXPECT_EQ(g.anst.top().size, 12u);
    // Removes the operand that gen_expr left, so the value stack is empty again when the callback
    // ends.
    g.anst.pop_values(1);
  });
}

// Line records for the routines that ask for one (switch D on).
TEST_F(orvpc_codegen_io, line_records_before_halt_fillchar_and_file_functions) {
  set_switch(sw::D, true);
  for (expr s : {node(T::HALT, {0}), node(T::FILLCHAR, {global(char_array(4, sys::BYTE), 0x200), k(1, li()), k(0, li())}),
                 node(T::SETTEXTBUF, {text(), global(char_array(4, sys::BYTE), 0x200), 0})}) {
    uint32_t records = 0;
    build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_statement(s);
      // Read inside the callback, where the generator is at hand. Only the number of records
      // matters, and the code isn't run.
      records = g.code.line_record_count();
    });
    EXPECT_GE(records, 1u) << static_cast<int>(expr_tag_of(s));
  }
}

}  // namespace
}  // namespace orvpc
