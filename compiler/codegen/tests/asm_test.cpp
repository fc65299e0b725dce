// Inline assembler: ASM blocks assembled from source text against symbols
// declared by hand, the bytes compared with nasm (or with the fixed bytes
// where this assembler deliberately picks another encoding), the messages
// of bad lines, and assembled code run on the CPU emulator.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codegen/codegen_error.h"
#include "codegen/inline_asm.h"
#include "driver/file_table.h"
#include "driver/messages.h"
#include "expr_fixture.h"
#include "tool_run.h"

namespace orvpc::test {
namespace {

// One list takes the messages of whichever unit is current, because the installed hook ignores its
// argument. assemble() copies the entries out and frees the list before it returns, so a test that
// assembles several blocks sees each block's messages separately.
message_list g_messages;
// Installed as the messages_of hook in SetUp. The unit pointer is deliberately not looked at,
// since it points at g_dummy_unit, which is an int and holds no unit record.
message_list* messages_of_any(unit_record*) { return &g_messages; }
// Supplies nothing but an address: current_unit has to be non-null while a test runs, and its
// contents are not read here.
int g_dummy_unit = 0;

// What one call of assemble() hands back. After an abort the messages and line_records are still
// filled in, while raw, fixup_tags and built stay empty and token_after stays 0, so a test must
// look at aborted before it compares bytes.
struct AsmResult {
  std::vector<uint8_t> raw;         // as assembled (addends in the fields)
  std::vector<uint8_t> fixup_tags;  // oldest first
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  // Runs parallel to the front of errors: the messages from g_messages come first and each error
  // there adds a position. Errors taken from sink_ are appended afterwards without one, so errors
  // can be longer than this vector.
  std::vector<uint32_t> error_positions;
  // Set when either kind of abort exception left the assembler. Errors that are merely recorded
  // leave it false, and the block is then assembled through to END.
  bool aborted = false;
  uint32_t line_records = 0;
  uint8_t token_after = 0;  // token current after the block
  Built built;              // fixups resolved for the CPU layout
};

// Turns a listing such as "03 C3" into the bytes 0x03 and 0xC3. Blanks are skipped one at a time,
// and each byte takes two characters, so bytes must be written with a leading zero. Text that does
// not start as a hex number makes std::stoul throw, which fails the test.
std::vector<uint8_t> parse_hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

class AsmFixture : public ExprFixture {
 public:
  // The order matters in three places. The base fixture goes first because its state is built
  // upon, the old hooks and unit are saved before being replaced, and the symbols are declared
  // before the routines get their CPU addresses.
  void SetUp() override {
    ExprFixture::SetUp();
    saved_hooks_ = installed_unit_hooks();
    // Starts from a copy of the installed hooks, so that just messages_of changes and the rest
    // keep working as the base fixture left them.
    unit_hooks h = saved_hooks_;
    h.messages_of = messages_of_any;
    install_unit_hooks(h);
    saved_unit_ = current_unit;
    current_unit = reinterpret_cast<unit_record*>(&g_dummy_unit);
    // The encoding tables contain MMX and 3DNow! rows, which are unknown operation codes while
    // these switches are off. Tests of the gating clear them one at a time.
    compiler_switches.current |= sw::MMX | sw::AMD;
    // Must come before the routines table is filled, because callee_ is assigned in here. With the
    // two steps swapped, the stub address would be entered under routine number 0.
    declare_symbols();
    routines[routine_] = CpuLayout::code;
    routines[callee_] = CpuLayout::stubs;
    // The file-table entry is named after the running test. load_text() puts each source text into
    // its buffer.
    source_ = fil_tab_find_or_add(nullptr, ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Undoes SetUp from the inside out: this fixture's unit and hooks are put back before the base
  // class takes down what they rest on.
  void TearDown() override {
    free_message_list(g_messages);
    fil_tab_delete(source_);
    current_unit = saved_unit_;
    install_unit_hooks(saved_hooks_);
    ExprFixture::TearDown();
  }

  // The level decides how the operand is addressed. At 255 the address is absolute, so G becomes
  // [0x10]; at 1, the level of the assembled routine's own variables, it is relative to EBP, so L
  // at -8 becomes [ebp-8].
  uint32_t named_variable(const char* name, EntryRef type, uint8_t level, int32_t address,
                          uint32_t flags = idf::F_VAR) {
    return variable(name, type, level, address, flags);
  }

  // The numbers in here are the source of the operands expected in the case tables. RL lies at -24
  // and its field C at offset 6, for example, so RL.C must assemble to [ebp-18]. Moving a symbol
  // means changing the references that name its address.
  void declare_symbols() {
    named_variable("G", ty(sys::DWORD), 255, 0x10);
    named_variable("GB", ty(sys::BYTE), 255, 0x20);
    named_variable("GW", ty(sys::WORD), 255, 0x30);
    named_variable("L", ty(sys::DWORD), 1, -8);
    named_variable("LW", ty(sys::WORD), 1, -12);
    named_variable("LB", ty(sys::BYTE), 1, -13);
    // Sits at level 0, outside the routine being assembled, to draw the warning about non-local
    // variables.
    named_variable("O", ty(sys::DWORD), 0, -4);
    // A variable with a register's name. Plain EAX means the register, and &EAX has to reach this
    // variable at 0x50.
    named_variable("EAX", ty(sys::DWORD), 255, 0x50);
    // record R = (A: DWORD; B: WORD; C: BYTE), size 8
    record_ = image_alloc_zeroed(17);
    cimg().put_u8(record_ + td::KIND, TYPE_RECORD);
    cimg().put_u32(record_ + td::SIZE, 8);
    // Remembers the last entry written, so the fields are linked in the order of the table above.
    uint32_t prev = 0;
    const struct {
      const char* name;
      uint32_t type, offset;
    } fields[] = {{"A", sys::DWORD, 0}, {"B", sys::WORD, 4}, {"C", sys::BYTE, 6}};
    for (const auto& f : fields) {
      uint32_t e = image_alloc_zeroed(24);
      store_ref(cimg(), e + rf::TYPE, ty(f.type));
      cimg().put_u32(e + rf::OFFSET, f.offset);
      // Copies one character, which suits the single-letter field names used here. A longer name
      // would need its real length passed, as object_type() does.
      cimg().put_bytes(e + rf::NAME, f.name, 1);
      // The first field hangs from the record descriptor and each later one from its predecessor.
      // The zeroed allocation leaves the last link 0, which ends the list.
      if (prev) cimg().put_u32(prev + rf::NEXT, e);
      else cimg().put_u32(record_ + td::FIRST_FIELD, e);
      prev = e;
    }
    // Gives the record a type name for operands such as [EBX].TR.B, where offset 4 of field B is
    // added to the address, and for TYPE TR, which yields the record size 8.
    uint32_t tid = declare("TR", idf::F_TYPE);
    store_ref(cimg(), tid + idf::TYPE, ref(record_));
    named_variable("RV", ref(record_), 255, 0x40);
    named_variable("RL", ref(record_), 1, -24);
    // The type is the 8-byte record, yet MOV EAX, VP must load the four bytes of the slot at
    // [ebp+8] without a complaint about sizes. The additional flag is what sets it apart from the
    // plain record variable RL.
    named_variable("VP", ref(record_), 1, 8, idf::F_VAR | 0x800);
    uint32_t k = declare("K", idf::F_CONST);
    store_ref(cimg(), k + idf::TYPE, ty(sys::LONGINT));
    cimg().put_u32(k + idf::VALUE, 0x1234);
    // Also stores the routine number in callee_, which SetUp needs to place the callee among the
    // CPU stubs.
    callee_id_ = declare_routine("SOMEPROC", 0, &callee_);
    // Exists to be refused: naming a builtin as an operand stops the block with a message of its
    // own.
    declare("STDP", idf::F_ROUTINE | idf::F_STDPROC);
    label_id_ = declare("LBL", idf::F_LABEL);
    // Same level as the routine's local variables. The label number itself is written by
    // assemble(), since it belongs to one code generator.
    cimg().put_u8(label_id_ + idf::LEVEL, 1);
    // An identifier that is neither variable, constant, type nor routine, for the message about
    // unsupported kinds.
    declare("UNITNAME", 0x80);
    named_variable("@RESULT", ty(sys::DWORD), 1, -4);
    named_variable("SELF", ref(record_), 1, 8, idf::F_VAR | 0x8000);
    // Its address is 12 but its data offset, set on the next line, is 16. The case MOV EAX, DP
    // expects [ebp+16], so for this flag combination the data offset has to win over the address.
    uint32_t dp = named_variable("DP", ref(record_), 1, 12, idf::F_VAR | 0x800 | 0x10000000);
    cimg().put_u32(dp + idf::DATA_OFFSET, 16);
    // object OB (ancestor OA: X at 4) with Y at 8, and a method member M
    uint32_t oa = object_type(8, 0, {{"X", sys::DWORD, 4, idf::F_VAR}});
    // OB inherits X from OA and adds Y. With OBV at 0x60, OBV.X must resolve through the ancestor
    // to 0x64 and OBV.Y to 0x68. M is a method, and OBV.M has to be rejected as undefined instead
    // of becoming an address.
    uint32_t ob = object_type(12, oa, {{"M", sys::DWORD, 0, idf::F_ROUTINE}, {"Y", sys::WORD, 8, idf::F_VAR}});
    named_variable("OBV", ref(ob), 255, 0x60);
  }

  // One row of an object type under construction: the offset counts from the start of the object,
  // and the flags say whether the member is a variable or a routine.
  struct member {
    const char* name;
    uint32_t type, offset, flags;
  };
  // Builds an object descriptor with its member list directly in the image and returns its offset
  // there. An ancestor of 0 means none: the ancestor reference then goes to the void type and the
  // HAS_ANCESTOR flag stays clear.
  uint32_t object_type(uint32_t size, uint32_t ancestor, const std::vector<member>& members) {
    uint32_t t = image_alloc_zeroed(objt::size_for(0));
    Image& img = cimg();
    img.put_u8(t, TYPE_OBJECT);
    img.put_u32(t + td::SIZE, size);
    store_ref(img, t + objt::ANCESTOR, ancestor ? ref(ancestor) : ty(sys::VOID_));
    if (ancestor) img.put_u8(t + objt::FLAGS, objt::HAS_ANCESTOR);
    uint32_t prev = 0;
    for (const member& m : members) {
      // An entry is as large as its name requires, so the length given here must match the one
      // used when the name is stored.
      uint32_t e = image_alloc_zeroed(idf::size_for(static_cast<uint32_t>(std::strlen(m.name))));
      img.put_u32(e + idf::FLAGS, m.flags);
      store_ref(img, e + idf::TYPE, ty(m.type));
      img.put_u32(e + mbr::OFFSET, m.offset);
      img.put_bytes(e + idf::NAME, m.name, static_cast<uint32_t>(std::strlen(m.name)));
      // Members are chained through the first word of the entry itself, unlike record fields,
      // which have a separate link field.
      if (prev) img.put_u32(prev, e);
      else img.put_u32(t + objt::FIRST_MEMBER, e);
      prev = e;
    }
    return t;
  }

  // Wraps the body in ASM and END, runs the assembler on a generator of its own and gathers
  // messages, bytes and fixups. It makes no checks itself, so a caller decides whether errors or
  // an abort are expected. Symbols persist between calls within a test, while code and jumps start
  // afresh each time.
  AsmResult assemble(const std::string& body, AsmRoutine routine = {}) {
    AsmResult r;
    auto gen = std::make_unique<CodeGen>(0x10000);
    uint32_t block = CodeGen::new_block_record(1, 4);
    gen->begin_routine(routine_, block);
    gen->set_position(0);
    // LBL needs a number from this generator's jump table. One left over from an earlier call
    // would refer to a generator that no longer exists.
    cimg().put_u32(label_id_ + idf::LABEL, gen->jumps.label_new(label_id_));
    // The line break before END closes the last source line even if the body does not, and the
    // semicolon after END is what token_after is compared with. The four characters in front of
    // the body count in message positions.
    load_text("ASM\n" + body + "\nEND;");
    // compile_asm_statement() expects ASM to be the current token already, so it has to be read
    // first.
    next_token();
    InlineAssembler ia(*gen, routine);
    try {
      ia.compile_asm_statement();
      // Inside the try block on purpose: the token after END means something just when the
      // assembler came back normally.
      r.token_after = scan().kind;
    } catch (const codegen_abort&) {
      r.aborted = true;
    } catch (const FrontendAbort&) {
      r.aborted = true;
    }
    // The texts are copied into strings here because the list is freed further down. A nonzero
    // severity counts as an error, zero as a warning.
    for (const unit_message* m = g_messages.first; m; m = m->next) {
      (m->severity ? r.errors : r.warnings).push_back(m->text);
      if (m->severity) r.error_positions.push_back(static_cast<uint32_t>(m->offset));
    }
    // The base fixture's sink is a second source of messages. Its entries go to the same two
    // lists, behind those of the unit.
    for (const auto& m : sink_.messages) (m.is_error ? r.errors : r.warnings).push_back(m.text);
    // A block that was broken off has no complete code, so its jumps and fixups are left alone.
    if (!r.aborted) {
      // Has to precede the copy of the bytes, because the sizes and distances of jumps are settled
      // here.
      gen->jumps.jumps_resolve();
      auto bytes = gen->code.block();
      r.raw.assign(bytes.begin(), bytes.end());
      r.built.raw = r.raw;
      // resolve() works on the code copy, filling in addresses for the CPU layout, while raw keeps
      // the plain addends. The comparisons with nasm need the raw form, where MOV EAX, G still
      // holds 0x10 in its address field.
      r.built.code = r.raw;
      resolve(*gen, r.built);
      r.fixup_tags = r.built.fixup_tags;
    }
    // Both message stores are emptied even after an abort, or the next block would report this
    // one's errors again.
    free_message_list(g_messages);
    sink_.messages.clear();
    // Copied into the fixture because the generator is destroyed when this function returns.
    used_registers_ = gen->anst.used_registers;
    r.line_records = gen->code.line_record_count();
    return r;
  }

  // The scanner reads text from a file-table buffer, so messages have positions.
  void load_text(const std::string& text) {
    // Kept beside the scanner's own buffer so that offset_of() can find where a message ought to
    // point.
    text_ = text;
    // The buffer must have been given the size of the new text before the copy, since each text of
    // a test goes into the same entry.
    fil_tab_reset_buffer(source_, static_cast<uint32_t>(text_.size()), false);
    std::memcpy(source_->buffer, text_.data(), text_.size());
    scanner_set_buffer(source_->buffer, source_->buffer + source_->size, source_->coor_base);
  }

  // nasm's bytes for a 32-bit source fragment.
  static std::vector<uint8_t> nasm(const std::string& source, std::string& error) {
    TempDir dir;
    // A flat binary starts in 16-bit mode by default, which would add size prefixes throughout,
    // hence the BITS line. Its origin is 0, so the output is exactly the instruction bytes, with
    // labels counted from the start of the block.
    write_text(dir.file("a.asm"), "BITS 32\n" + source + "\n");
    int rc = run_tool({"nasm", "-f", "bin", "-o", dir.file("a.bin"), dir.file("a.asm")}, dir.file("out"),
                      dir.file("err"));
    // On failure the message goes to the caller's string and the result is empty. On success the
    // string is left untouched, so callers pass an empty one and test it before they trust the
    // bytes.
    if (rc != 0) {
      error = "nasm failed (" + std::to_string(rc) + "): " + read_text(dir.file("err"));
      return {};
    }
    std::ifstream in(dir.file("a.bin"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Position of the first occurrence in the wrapped text, ASM line included. The needle must
  // therefore not turn up earlier in the source than the place meant; if it is missing altogether,
  // the result is 0xFFFFFFFF.
  uint32_t offset_of(const std::string& needle) const { return static_cast<uint32_t>(text_.find(needle)); }

  std::string text_;
  fil_tab_entry* source_ = nullptr;
  uint32_t record_ = 0, callee_ = 0, callee_id_ = 0, label_id_ = 0;
  // Register mask of the most recent assemble() call.
  uint32_t used_registers_ = 0;
  unit_hooks saved_hooks_;
  unit_record* saved_unit_ = nullptr;
};

// ---- encodings compared with nasm --------------------------------------------------

struct EncodingCase {
  const char* source;  // this assembler's syntax
  const char* nasm;    // nasm's syntax, or "=hex" for fixed bytes; null: the same text
};

// GoogleTest finds this by the argument's type and prints the source line in test listings and
// failures, where it would otherwise dump the raw bytes of the pointers.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << '"' << c.source << '"'; }

class AsmEncoding : public AsmFixture, public ::testing::WithParamInterface<EncodingCase> {};

// Runs for both the instruction table and the jump table. Fixed bytes are given where two
// encodings mean the same and nasm picks the other one: ADD EAX, EBX must be 03 C3, the form with
// the destination in the register field, whereas nasm writes 01 D8.
TEST_P(AsmEncoding, MatchesReference) {
  const EncodingCase& c = GetParam();
  AsmResult r = assemble(c.source);
  ASSERT_FALSE(r.aborted) << c.source;
  ASSERT_TRUE(r.errors.empty()) << c.source << ": " << r.errors[0];
  // A null reference means that nasm accepts the same text as this assembler.
  std::string reference = c.nasm ? c.nasm : c.source;
  std::vector<uint8_t> want;
  if (reference[0] == '=') {
    want = parse_hex(reference.substr(1));
  } else {
    std::string error;
    want = nasm(reference, error);
    ASSERT_TRUE(error.empty()) << error;
  }
  // The unresolved bytes are compared, so an address field holds the symbol's own address, just as
  // nasm writes the literal number.
  EXPECT_EQ(hex(r.raw), hex(want)) << c.source;
  // Shows that END was consumed and that scanning stopped right behind it.
  EXPECT_EQ(r.token_after, TK_SEMI);
}

// Some rows pin down behaviour that is easy to miss. Shifts bind tighter, but OR, XOR and AND run
// from left to right: 1 SHL 4 OR 1 SHR 1 is 16, XOR 3 gives 19, AND 2 gives 2. A minus before a
// memory operand negates just the displacement, so -[EBX+4] is [ebx-4]. G[EBX] keeps a 32-bit
// displacement although 0x10 would fit in a byte, because the field is relocated. In 'AB' the
// first character is the high one, giving 0x4142.
const EncodingCase encoding_cases[] = {
    // data
    {"DB 1, 2, 'abc', 0FFh", "db 1,2,'abc',0xff"},
    {"DW 1234h, 'A'", "dw 0x1234, 0x41"},
    {"DD 12345678h, -1", "dd 0x12345678, -1"},
    {"DD G", "dd 0x10"},
    {"DB 'AB'", "db 'AB'"},
    // ALU: register, memory, immediate forms
    {"ADD EAX, [EBX]", "add eax, [ebx]"},
    {"ADD [EBX], EAX", "add [ebx], eax"},
    {"ADD EAX, EBX", "=03 C3"},
    {"ADD AL, [EBX]", "add al, [ebx]"},
    {"ADD BYTE PTR [EBX], 1", "add byte [ebx], 1"},
    {"ADD EAX, 1", "add eax, 1"},
    {"ADD EAX, 1000h", "add eax, 0x1000"},
    {"ADD AL, 5", "add al, 5"},
    {"ADD AX, 1", "=66 05 01 00"},
    {"ADD CX, 1000h", "add cx, 0x1000"},
    {"OR ECX, 1000h", "or ecx, 0x1000"},
    {"ADC EDX, -1", "adc edx, -1"},
    {"SBB BL, CL", "=1A D9"},
    {"AND L, 0FFh", "and dword [ebp-8], 0xff"},
    {"SUB ECX, G", "sub ecx, [0x10]"},
    {"XOR EDX, L", "xor edx, [ebp-8]"},
    {"CMP DWORD PTR [EBX+ESI*4+8], 5", "cmp dword [ebx+esi*4+8], 5"},
    {"CMP WORD PTR [EBX], 300", "cmp word [ebx], 300"},
    {"OR ES:[EDI], AL", "or [es:edi], al"},
    {"SUB [EBX+ECX*2-1000], EDX", "sub [ebx+ecx*2-1000], edx"},
    // operand forms
    {"MOV ECX, [ESP+EBX]", "mov ecx, [esp+ebx]"},
    {"MOV ECX, [EBX+ESP]", "mov ecx, [esp+ebx]"},
    {"MOV EAX, [EBX*4]", "mov eax, [ebx*4]"},
    {"MOV EAX, [ESI+EDI*2-4]", "mov eax, [esi+edi*2-4]"},
    {"MOV EAX, [EBP]", "mov eax, [ebp]"},
    {"MOV EAX, [ESP]", "mov eax, [esp]"},
    {"MOV EAX, [EBX][ESI]", "mov eax, [ebx+esi]"},
    {"MOV EAX, 8[EBX]", "mov eax, [ebx+8]"},
    {"MOV EAX, [EBX].4", "mov eax, [ebx+4]"},
    {"MOV EAX, FS:[EAX]", "mov eax, [fs:eax]"},
    {"MOV EAX, DWORD PTR ES:[EDI+4]", "mov eax, [es:edi+4]"},
    {"MOV AX, GS:[1000h]", "mov ax, [gs:0x1000]"},
    {"MOV EAX, (2+3)*4", "mov eax, 20"},
    {"MOV EAX, 100 / 7 + 100 MOD 7", "mov eax, 16"},
    {"MOV EAX, 1 SHL 4 OR 1 SHR 1 XOR 3 AND 2", "mov eax, (((1<<4)|(1>>1))^3)&2"},
    {"MOV EAX, NOT 0", "mov eax, -1"},
    {"MOV EAX, HIGH 1234h + LOW 1234h", "mov eax, 0x12+0x34"},
    {"MOV EAX, TYPE LW", "mov eax, 2"},
    {"MOV EAX, TYPE TR", "mov eax, 8"},
    {"MOV EAX, 'AB'", "mov eax, 0x4142"},
    {"MOV EAX, OFFSET [EBX+4]", "mov eax, 4"},
    {"MOV EAX, -[EBX+4]", "mov eax, [ebx-4]"},
    {"MOV EAX, 101B + 0FFH + 17O + 12D", "mov eax, 5+255+15+12"},
    // variables, fields, constants, routines
    {"MOV EAX, G", "mov eax, [0x10]"},
    {"MOV G, EAX", "mov [0x10], eax"},
    {"MOV ECX, G[EBX]", "mov ecx, [dword ebx+0x10]"},
    {"MOV AL, GB", "mov al, [0x20]"},
    {"MOV GW, 7", "mov word [0x30], 7"},
    {"MOV EAX, L", "mov eax, [ebp-8]"},
    {"MOV CX, LW", "mov cx, [ebp-12]"},
    {"MOV LB, 1", "mov byte [ebp-13], 1"},
    {"MOV AX, RV.B", "mov ax, [0x44]"},
    {"MOV AL, RL.C", "mov al, [ebp-18]"},
    {"MOV EAX, [EBX].TR.A", "mov eax, [ebx]"},
    {"MOV AX, [EBX].TR.B", "mov ax, [ebx+4]"},
    {"MOV EAX, VP", "mov eax, [ebp+8]"},
    {"MOV EAX, K", "mov eax, 0x1234"},
    {"MOV EAX, K+1", "mov eax, 0x1235"},
    {"MOV EAX, OFFSET G", "mov eax, 0x10"},
    {"MOV EAX, OFFSET RV.C", "mov eax, 0x46"},
    {"MOV ECX, SOMEPROC", "mov ecx, 0"},
    {"MOV @RESULT, EAX", "mov [ebp-4], eax"},
    {"MOV EAX, SELF", "mov eax, [ebp+8]"},
    {"MOV EAX, DP", "mov eax, [ebp+16]"},
    {"MOV EAX, OBV.X", "mov eax, [0x64]"},
    {"MOV AX, OBV.Y", "mov ax, [0x68]"},
    {"MOV EAX, &EAX", "mov eax, [0x50]"},
    // unary, multiply, divide
    {"NOT EAX", "not eax"},
    {"NEG BYTE PTR [EBX]", "neg byte [ebx]"},
    {"MUL ECX", "mul ecx"},
    {"IMUL WORD PTR [ESI]", "imul word [esi]"},
    {"DIV BL", "div bl"},
    {"IDIV L", "idiv dword [ebp-8]"},
    {"IMUL EAX, EBX", "imul eax, ebx"},
    {"IMUL EAX, 10", "imul eax, 10"},
    {"IMUL EAX, [EBX], 1000", "imul eax, [ebx], 1000"},
    {"IMUL AX, BX, 5", "imul ax, bx, 5"},
    {"IMUL CX, [EBX], 1000", "imul cx, [ebx], 1000"},
    // INT
    {"INT 3", "int3"},
    {"INT 21h", "int 0x21"},
    // MOV
    {"MOV EAX, 5", "mov eax, strict dword 5"},
    {"MOV AL, 5", "mov al, 5"},
    {"MOV AX, 1234h", "mov ax, 0x1234"},
    {"MOV BYTE PTR [EBX], 1", "mov byte [ebx], 1"},
    {"MOV WORD PTR [EBX], 1", "mov word [ebx], 1"},
    {"MOV DWORD PTR [EBX+8], -2", "mov dword [ebx+8], -2"},
    {"MOV EBX, EAX", "mov ebx, eax"},
    {"MOV DS, AX", "mov ds, ax"},
    {"MOV ES, [EBX]", "mov es, [ebx]"},
    {"MOV FS, L", "mov fs, [ebp-8]"},
    {"MOV EAX, DS", "mov eax, ds"},
    {"MOV AX, SS", "=8C D0"},
    {"MOV [EBX], GS", "mov [ebx], gs"},
    // no operands, prefixes
    {"CLD", "cld"},
    {"LODSD", "lodsd"},
    {"PUSHAD", "pushad"},
    {"CWDE", "cwde"},
    {"IRETD", "iretd"},
    {"XLAT", "xlatb"},
    {"CBW", "cbw"},
    {"CPUID", "cpuid"},
    {"RDTSC", "rdtsc"},
    {"AAM", "aam"},
    {"PUSHA", "pushaw"},
    {"MOVSW", "movsw"},
    {"FINIT", "finit"},
    {"REP MOVSB", "rep movsb"},
    {"REPNE SCASB", "repne scasb"},
    {"LOCK ADD [EBX], EAX", "lock add [ebx], eax"},
    {"SEGES LODSB", "es lodsb"},
    // shifts
    {"SHL EAX, 1", "shl eax, 1"},
    {"SHL EAX, CL", "shl eax, cl"},
    {"SHL EAX, 4", "shl eax, 4"},
    {"ROR BYTE PTR [EBX], 3", "ror byte [ebx], 3"},
    {"SAR WORD PTR [EBX], CL", "sar word [ebx], cl"},
    {"RCL DL, 1", "rcl dl, 1"},
    {"SHR L, 2", "shr dword [ebp-8], 2"},
    {"SAL ECX, ECX", "shl ecx, cl"},
    {"PREFETCH BYTE PTR [EBX]", "prefetch [ebx]"},
    {"PREFETCHW BYTE PTR [EBX+4]", "prefetchw [ebx+4]"},
    {"SHLD EAX, EBX, 4", "shld eax, ebx, 4"},
    {"SHRD [EBX], ECX, CL", "shrd [ebx], ecx, cl"},
    {"SHLD AX, BX, CL", "shld ax, bx, cl"},
    // INC, DEC
    {"INC EAX", "inc eax"},
    {"INC AL", "inc al"},
    {"INC WORD PTR [EBX]", "inc word [ebx]"},
    {"DEC CX", "dec cx"},
    {"DEC L", "dec dword [ebp-8]"},
    // far pointers
    {"LDS ESI, [EBX]", "lds esi, [ebx]"},
    {"LES DI, [EBX]", "les di, [ebx]"},
    {"LSS EAX, [EBX]", "lss eax, [ebx]"},
    {"LFS EAX, [EBX+8]", "lfs eax, [ebx+8]"},
    {"LGS AX, [EBX]", "lgs ax, [ebx]"},
    // ports
    {"IN AL, DX", "in al, dx"},
    {"IN EAX, DX", "in eax, dx"},
    {"IN AX, DX", "in ax, dx"},
    {"IN AL, 60h", "in al, 0x60"},
    {"OUT 60h, AL", "out 0x60, al"},
    {"OUT DX, EAX", "out dx, eax"},
    {"OUT 80h, AX", "out 0x80, ax"},
    // PUSH, POP
    {"PUSH 5", "push byte 5"},
    {"PUSH -1", "push byte -1"},
    {"PUSH 1000h", "push dword 0x1000"},
    {"PUSH EAX", "push eax"},
    {"PUSH AX", "push ax"},
    {"PUSH DS", "push ds"},
    {"POP DS", "pop ds"},
    {"PUSH CS", "push cs"},
    {"PUSH ES", "push es"},
    {"POP SS", "pop ss"},
    {"PUSH FS", "push fs"},
    {"POP GS", "pop gs"},
    {"PUSH DWORD PTR [EBX]", "push dword [ebx]"},
    {"PUSH [EBX]", "push dword [ebx]"},
    {"PUSH WORD PTR [EBX]", "push word [ebx]"},
    {"POP L", "pop dword [ebp-8]"},
    {"PUSH EAX EBX ECX", "push eax\npush ebx\npush ecx"},
    {"PUSH OFFSET G", "push strict dword 0x10"},
    {"PUSH K", "push dword 0x1234"},
    // jumps and calls through operands
    {"JMP EAX", "jmp eax"},
    {"CALL DWORD PTR [EBX]", "call [ebx]"},
    {"CALL EBX", "call ebx"},
    {"JMP G", "jmp [0x10]"},
    {"JMP WORD PTR [EBX]", "jmp word [ebx]"},
    {"CALL ES:DWORD PTR [EBX+4]", "call [es:ebx+4]"},
    // XCHG, TEST
    {"XCHG EAX, EBX", "=93"},
    {"XCHG EBX, EAX", "=93"},
    {"XCHG AX, BX", "=66 93"},
    {"XCHG [EBX], ECX", "xchg [ebx], ecx"},
    {"XCHG ECX, [EBX]", "xchg [ebx], ecx"},
    {"XCHG AL, BL", "=86 C3"},
    {"TEST EAX, 1", "test eax, 1"},
    {"TEST AL, 1", "test al, 1"},
    {"TEST AX, 1", "test ax, 1"},
    {"TEST EBX, 1", "test ebx, 1"},
    {"TEST BYTE PTR [EBX], 80h", "test byte [ebx], 0x80"},
    {"TEST EAX, EBX", "=85 C3"},
    {"TEST [EBX], ECX", "test [ebx], ecx"},
    // RET
    {"RET", "ret"},
    {"RET 4", "ret 4"},
    {"RETN 0", "ret"},
    {"RETF", "retf"},
    {"RETF 8", "retf 8"},
    // MOVZX, MOVSX
    {"MOVZX EAX, BL", "movzx eax, bl"},
    {"MOVZX EAX, WORD PTR [EBX]", "movzx eax, word [ebx]"},
    {"MOVSX AX, BYTE PTR [EBX]", "movsx ax, byte [ebx]"},
    {"MOVSX ECX, AX", "movsx ecx, ax"},
    {"MOVZX EDX, GB", "movzx edx, byte [0x20]"},
    // CMPXCHG, XADD
    {"CMPXCHG [EBX], ECX", "=0F A7 0B"},
    {"CMPXCHG BL, CL", "=0F A6 CB"},
    {"XADD [EBX], EAX", "xadd [ebx], eax"},
    {"XADD AL, BL", "xadd al, bl"},
    {"XADD [EBX], AX", "xadd [ebx], ax"},
    // LEA
    {"LEA EAX, [EBX+ECX*4+10h]", "lea eax, [ebx+ecx*4+0x10]"},
    {"LEA ESI, L", "lea esi, [ebp-8]"},
    {"LEA AX, [EBX]", "lea ax, [ebx]"},
    {"LEA EDI, G", "lea edi, [0x10]"},
    // bit tests
    {"BT EAX, 3", "bt eax, 3"},
    {"BTS [EBX], EAX", "bts [ebx], eax"},
    {"BTR AX, BX", "btr ax, bx"},
    {"BTC DWORD PTR [EBX], 31", "btc dword [ebx], 31"},
    // ENTER, BOUND, ARPL, BSWAP, LAR..BSR, system
    {"ENTER 16, 0", "enter 16, 0"},
    {"ENTER 1000h, 2", "enter 0x1000, 2"},
    {"BOUND EAX, [EBX]", "bound eax, [ebx]"},
    {"BOUND AX, [EBX]", "bound ax, [ebx]"},
    {"ARPL [EBX], AX", "arpl [ebx], ax"},
    {"BSWAP ECX", "bswap ecx"},
    {"BSF EAX, EBX", "bsf eax, ebx"},
    {"BSR AX, [EBX]", "bsr ax, [ebx]"},
    {"LAR EAX, BX", "lar eax, bx"},
    {"LSL EAX, [EBX]", "lsl eax, [ebx]"},
    {"SGDT [EBX]", "sgdt [ebx]"},
    {"LIDT [EBX]", "lidt [ebx]"},
    {"SMSW [EBX]", "smsw [ebx]"},
    {"SMSW AX", "=0F 01 E0"},
    {"LMSW AX", "lmsw ax"},
    {"LLDT AX", "lldt ax"},
    {"LTR [EBX]", "ltr [ebx]"},
    {"VERR AX", "verr ax"},
    {"INVLPG [EBX]", "invlpg [ebx]"},
    // SETcc
    {"SETZ AL", "setz al"},
    {"SETNE BYTE PTR [EBX]", "setne byte [ebx]"},
    {"SETG CL", "setg cl"},
    {"SETPO GB", "setpo byte [0x20]"},
    // x87 loads and stores
    {"FLD DWORD PTR [EBX]", "fld dword [ebx]"},
    {"FLD QWORD PTR [EBX]", "fld qword [ebx]"},
    {"FLD TBYTE PTR [EBX]", "fld tword [ebx]"},
    {"FLD ST(1)", "fld st1"},
    {"FLD ST", "fld st0"},
    {"FILD WORD PTR [EBX]", "fild word [ebx]"},
    {"FILD DWORD PTR [EBX]", "fild dword [ebx]"},
    {"FILD QWORD PTR [EBX]", "fild qword [ebx]"},
    {"FBLD TBYTE PTR [EBX]", "fbld tword [ebx]"},
    {"FST DWORD PTR [EBX]", "fst dword [ebx]"},
    {"FST ST(2)", "fst st2"},
    {"FSTP QWORD PTR [EBX]", "fstp qword [ebx]"},
    {"FSTP TBYTE PTR [EBX]", "fstp tword [ebx]"},
    {"FSTP ST(1)", "fstp st1"},
    {"FIST WORD PTR [EBX]", "fist word [ebx]"},
    {"FIST L", "fist dword [ebp-8]"},
    {"FISTP QWORD PTR [EBX]", "fistp qword [ebx]"},
    {"FBSTP TBYTE PTR [EBX]", "fbstp tword [ebx]"},
    {"FLD ES:QWORD PTR [EDI]", "fld qword [es:edi]"},
    // x87 compare and arithmetic
    {"FCOM", "fcom st1"},
    {"FCOMP", "fcomp st1"},
    {"FCOM ST(2)", "fcom st2"},
    {"FCOMP QWORD PTR [EBX]", "fcomp qword [ebx]"},
    {"FCOM DWORD PTR [EBX]", "fcom dword [ebx]"},
    {"FIADD WORD PTR [EBX]", "fiadd word [ebx]"},
    {"FIDIVR DWORD PTR [EBX]", "fidivr dword [ebx]"},
    {"FICOMP L", "ficomp dword [ebp-8]"},
    {"FADD", "faddp st1, st0"},
    {"FMUL", "fmulp st1, st0"},
    {"FSUB", "=DE E1"},
    {"FDIVR", "=DE F9"},
    {"FADD ST(2)", "fadd st2, st0"},
    {"FADD ST, ST(2)", "fadd st0, st2"},
    {"FSUB ST(3), ST", "fsub st3, st0"},
    {"FSUB ST, ST(3)", "fsub st0, st3"},
    {"FDIV ST(1), ST(0)", "fdiv st1, st0"},
    {"FSUB DWORD PTR [EBX]", "fsub dword [ebx]"},
    {"FSUB QWORD PTR [EBX]", "fsub qword [ebx]"},
    {"FSUBR DWORD PTR [EBX]", "fsubr dword [ebx]"},
    {"FDIV QWORD PTR [EBX+8]", "fdiv qword [ebx+8]"},
    {"FADDP ST(1), ST", "faddp st1, st0"},
    {"FSUBP", "fsubp st1, st0"},
    {"FSUBRP ST(2), ST", "fsubrp st2, st0"},
    {"FDIVP", "fdivp st1, st0"},
    {"FDIVRP ST(1)", "fdivrp st1, st0"},
    {"FMULP ST(3), ST(0)", "fmulp st3, st0"},
    {"FUCOM", "fucom st1"},
    {"FUCOMP ST(2)", "fucomp st2"},
    {"FXCH", "fxch st1"},
    {"FXCH ST(3)", "fxch st3"},
    {"FFREE ST(1)", "ffree st1"},
    {"FLDCW WORD PTR [EBX]", "fldcw [ebx]"},
    {"FSTCW [EBX]", "fnstcw [ebx]"},
    {"FSTENV [EBX]", "fnstenv [ebx]"},
    {"FLDENV [EBX]", "fldenv [ebx]"},
    {"FSAVE [EBX]", "fnsave [ebx]"},
    {"FRSTOR [EBX]", "frstor [ebx]"},
    {"FSTSW AX", "fnstsw ax"},
    {"FSTSW [EBX]", "fnstsw [ebx]"},
    {"FLDZ", "fldz"},
    {"FCOMPP", "fcompp"},
    {"FSQRT", "fsqrt"},
    {"FNINIT", "fninit"},
    {"FUCOMPP", "fucompp"},
    // MMX and 3DNow!
    {"PADDB MM0, MM1", "paddb mm0, mm1"},
    {"PSLLW MM1, 3", "psllw mm1, 3"},
    {"PSRAD MM2, 4", "psrad mm2, 4"},
    {"PSRLQ MM7, 1", "psrlq mm7, 1"},
    {"PXOR MM0, QWORD PTR [EBX]", "pxor mm0, [ebx]"},
    {"PUNPCKLBW MM3, [EBX+8]", "punpcklbw mm3, [ebx+8]"},
    {"PMADDWD MM1, MM2", "pmaddwd mm1, mm2"},
    {"MOVD MM0, EAX", "movd mm0, eax"},
    {"MOVD EAX, MM0", "movd eax, mm0"},
    {"MOVD MM1, [EBX]", "movd mm1, [ebx]"},
    {"MOVD [EBX], MM1", "movd [ebx], mm1"},
    {"MOVQ MM1, MM2", "movq mm1, mm2"},
    {"MOVQ MM0, [EBX]", "movq mm0, [ebx]"},
    {"MOVQ [EBX], MM1", "movq [ebx], mm1"},
    {"EMMS", "emms"},
    {"FEMMS", "femms"},
    {"PFADD MM0, MM1", "pfadd mm0, mm1"},
    {"PFMUL MM0, [EBX]", "pfmul mm0, [ebx]"},
    {"PI2FD MM2, QWORD PTR [ESI+4]", "pi2fd mm2, [esi+4]"},
    {"PAVGUSB MM1, MM7", "pavgusb mm1, mm7"},
};

INSTANTIATE_TEST_SUITE_P(orvpc_codegen_asm, AsmEncoding, ::testing::ValuesIn(encoding_cases));

// ---- jumps and labels -----------------------------------------------------------------

const EncodingCase jump_cases[] = {
    {"@1: NOP\nJMP @1", "l1: nop\njmp l1"},
    {"JZ @f\nNOP\n@f:", "jz f\nnop\nf:"},
    {"JE @x\nJZ @x\nNOP\n@x: RET", "je x\njz x\nnop\nx: ret"},
    {"@top: DEC ECX\nJNZ @top", "top: dec ecx\njnz top"},
    {"@a: LOOP @a\nLOOPZ @a\nLOOPNE @a\nJECXZ @a", "a: loop a\nloopz a\nloopne a\njecxz a"},
    {"@a: JCXZ @a", "a: jcxz a"},
    {"JA @b\nJNGE @b\nJPO @b\nJNO @b\nJS @b\n@b:", "ja b\njnge b\njpo b\njno b\njs b\nb:"},
    {"CALL @s\nRET\n@s: RET", "call s\nret\ns: ret"},
    {"LBL: NOP\nJMP LBL", "l: nop\njmp l"},
    {"JNE LBL\nNOP\nLBL:", "jne l\nnop\nl:"},
    {"JMP &LBL\nLBL:", "jmp l\nl:"},
    {"NOP\nALIGN 4\nNOP", "nop\nalign 4\nnop"},
    {"NOP\nALIGN 2\nNOP", "nop\nalign 2\nnop"},
    {"ALIGN 1\nNOP", "nop"},
    {"@1: @2: NOP\nJMP @2", "l1:\nl2: nop\njmp l2"},
    {"MOV EAX, 1; MOV EBX, 2", "mov eax, strict dword 1\nmov ebx, strict dword 2"},
    {"\n\nNOP\n\n", "nop"},
    {"NOP { comment }\nNOP", "nop\nnop"},
    {"NOP\r\nNOP\r\n", "nop\nnop"},
    {"mov eax, [ebx+4]\n@l: jmp @L", "mov eax, [ebx+4]\nl: jmp l"},
    {"MOV AL, BYTE PTR RV", "mov al, [0x40]"},
};

// A second instantiation of the same suite, which is why its prefix differs. These rows cover
// label scope and line syntax: local names match without regard to case, two labels may share a
// place, blank lines and comments produce no code, and a semicolon separates instructions.
INSTANTIATE_TEST_SUITE_P(orvpc_codegen_asm_jumps, AsmEncoding, ::testing::ValuesIn(jump_cases));

// A short jump reaches 127 bytes forward, and the 130 one-byte NOPs put @far just beyond that.
// Both jumps must therefore get 32-bit distances, which also moves everything behind them.
TEST_F(AsmFixture, orvpc_codegen_asm_LongForwardJumpsStayLong) {
  std::string body = "JE @far\nJMP @far\n", ref = "je farl\njmp farl\n";
  for (int i = 0; i < 130; ++i) {
    body += "NOP\n";
    ref += "nop\n";
  }
  // The last jump has a distance of 0 and must still come out short, so the long ones before it
  // may not change how later jumps are sized.
  body += "@far: JNE @back\n@back:";
  ref += "farl: jne back\nback:";
  AsmResult r = assemble(body);
  ASSERT_TRUE(r.errors.empty() && !r.aborted);
  std::string error;
  std::vector<uint8_t> want = nasm(ref, error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(hex(r.raw), hex(want));
}

// Calls and jumps to a routine always take the five-byte form with an empty distance field, since
// the target is filled in through the fixup. The tag is 3 here, against 4 when the routine's
// address is used as a value.
TEST_F(AsmFixture, orvpc_codegen_asm_CallOfRoutineHasRoutineFixup) {
  AsmResult r = assemble("CALL SOMEPROC\nJMP SOMEPROC");
  ASSERT_TRUE(r.errors.empty() && !r.aborted);
  EXPECT_EQ(hex(r.raw), "E8 00 00 00 00 E9 00 00 00 00 ");
  EXPECT_EQ(r.fixup_tags, (std::vector<uint8_t>{3, 3}));
}

// The expected tags are 2 for the address of a global variable and 4 for a code address, be it a
// routine or a local label. Variables relative to EBP need no fixup at all. For DD G, SOMEPROC the
// order of the tags follows the order of the operands.
TEST_F(AsmFixture, orvpc_codegen_asm_RelocatedOperandsCarryFixups) {
  const struct {
    const char* source;
    std::vector<uint8_t> tags;
  } cases[] = {
      {"MOV EAX, G", {2}},
      {"PUSH OFFSET G", {2}},
      {"MOV ECX, SOMEPROC", {4}},
      {"DD G, SOMEPROC", {2, 4}},
      {"MOV EAX, L", {}},
      {"@1: DD @1", {4}},
      {"MOV EAX, OFFSET @1\n@1:", {4}},
      {"ADD RV.B, 1", {2}},
  };
  for (const auto& c : cases) {
    AsmResult r = assemble(c.source);
    ASSERT_TRUE(r.errors.empty() && !r.aborted) << c.source;
    EXPECT_EQ(r.fixup_tags, c.tags) << c.source;
  }
}

// The address 0x20 would fit the two-byte push, as PUSH 5 does, but a relocated field needs its
// full four bytes. Opcode 68 with a 32-bit value is thus required whatever the number.
TEST_F(AsmFixture, orvpc_codegen_asm_PushOfGlobalAddressKeepsLongForm) {
  AsmResult r = assemble("PUSH OFFSET GB");
  ASSERT_TRUE(r.errors.empty());
  EXPECT_EQ(hex(r.raw), "68 20 00 00 00 ");
}

TEST_F(AsmFixture, orvpc_codegen_asm_RoutineContext) {
  // A routine without a frame reaches its locals through ESP. With a frame, saving EBP puts it 4
  // below the entry value of ESP, so a variable at EBP-8 is at ESP-12 here, encoded as the
  // displacement byte F4.
  AsmRoutine frameless;
  frameless.has_frame = false;
  // A bare RET picks this number up and becomes C2 08 00, releasing eight bytes of parameters. An
  // explicit RET 0 overrides it and stays the plain C3.
  frameless.param_bytes = 8;
  AsmResult r = assemble("MOV EAX, L\nRET\nRET 0", frameless);
  ASSERT_TRUE(r.errors.empty());
  // [ESP-12], C2 08 00, C3
  EXPECT_EQ(hex(r.raw), "8B 44 24 F4 C2 08 00 C3 ");
  // O belongs to an outer level. The assembler warns about it but still encodes [EBP-4] against
  // the current frame, without following any link to the outer one.
  r = assemble("MOV EAX, O");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"non-local variable used"}));
  EXPECT_EQ(hex(r.raw), "8B 45 FC ");
}

TEST_F(AsmFixture, orvpc_codegen_asm_BlockMarksRegistersAndLeavesTokenAfterEnd) {
  AsmResult r = assemble("NOP");
  EXPECT_EQ(r.token_after, TK_SEMI);
  // A lone NOP touches none of these registers, yet the block must mark all three as used. The
  // comparison masks the result, so further bits may be set as well.
  uint32_t want = register_mask[x86::EBX] | register_mask[x86::ECX] | register_mask[x86::EDX];
  EXPECT_EQ(used_registers_ & want, want);
  // the scanner is back in normal mode: keywords and line ends as usual
  EXPECT_EQ(scan().asm_mode, 0);
  // In assembler mode a line end is a token and @ begins a local label. Scanning this text must
  // skip the line break and return the @ as a token of its own.
  text_ = "END\n@";
  // The scanner reads straight from text_ here, without the file table, so the string must not be
  // changed until both tokens are read.
  const auto* p = reinterpret_cast<const uint8_t*>(text_.c_str());
  scanner_set_buffer(p, p + text_.size(), 0);
  EXPECT_EQ(next_token(), TK_END);
  EXPECT_EQ(next_token(), TK_AT);
}

// An unknown operation code leaves by exception, and the scanner mode has to be restored on that
// path too, or the text after the block would be scanned with assembler rules.
TEST_F(AsmFixture, orvpc_codegen_asm_AbortRestoresScannerMode) {
  AsmResult r = assemble("FOO");
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(scan().asm_mode, 0);
}

TEST_F(AsmFixture, orvpc_codegen_asm_LineRecordPerLine) {
  // The switch for line records is turned on for the first block and off for the second. The blank
  // line in the first adds no record, which is why the count is 3 and not 4.
  compiler_switches.current |= sw::D;
  // one per line that holds an instruction, one for END
  EXPECT_EQ(assemble("NOP\n\nNOP").line_records, 3u);
  compiler_switches.current &= ~sw::D;
  EXPECT_EQ(assemble("NOP\nNOP").line_records, 0u);
}

TEST_F(AsmFixture, orvpc_codegen_asm_DeclaredLabelIsMarkedDefined) {
  AsmResult r = assemble("LBL: NOP");
  ASSERT_TRUE(r.errors.empty());
  // The assembler writes this flag into the label's identifier entry, where code outside the block
  // can see that the label has been placed.
  EXPECT_NE(cimg().u32(label_id_ + idf::FLAGS) & 0x100000, 0u);
}

// With a switch off, the gated instructions are reported just like a name that does not exist, and
// the block stops there.
TEST_F(AsmFixture, orvpc_codegen_asm_SwitchesGateExtensions) {
  compiler_switches.current &= ~sw::MMX;
  for (const char* s : {"PADDB MM0, MM1", "MOVD MM0, EAX"}) {
    AsmResult r = assemble(s);
    EXPECT_TRUE(r.aborted) << s;
    EXPECT_EQ(r.errors, (std::vector<std::string>{"unknown operation code"})) << s;
  }
  // MMX is switched back on before AMD goes off, so that the second loop tests the AMD switch by
  // itself. The last check makes sure that plain MMX instructions do not depend on it.
  compiler_switches.current |= sw::MMX;
  compiler_switches.current &= ~sw::AMD;
  for (const char* s : {"PFADD MM0, MM1", "PREFETCH BYTE PTR [EBX]", "PREFETCHW BYTE PTR [EBX]"}) {
    AsmResult r = assemble(s);
    EXPECT_TRUE(r.aborted) << s;
    EXPECT_EQ(r.errors, (std::vector<std::string>{"unknown operation code"})) << s;
  }
  EXPECT_FALSE(assemble("PADDB MM0, MM1").aborted);
}

// Every mnemonic with a spread of operand shapes: each line assembles, is
// reported, or stops the compile with a message of its own, never with an
// internal error.
TEST_F(AsmFixture, orvpc_codegen_asm_NoOperandShapeReachesAnInternalError) {
  // The shapes are crossed with the whole mnemonic table: 29 shapes times 373 rows make 10817
  // small blocks. Most combinations are nonsense for their instruction, which is the point.
  const char* shapes[] = {"",          "EAX",          "AX",         "AL",          "[EBX]",      "5",
                          "1000h",     "EAX, EBX",     "AL, 1",      "[EBX], 5",    "EAX, [EBX]", "ST(1)",
                          "ST, ST(2)", "MM0, MM1",     "MM0, [EBX]", "ES",          "@x",         "G",
                          "SOMEPROC",  "EAX, EBX, 3",  "EBX+4",      "DS:[EBX]",    "OFFSET G",   "CX, DX",
                          "LW, 1",     "[EBX], EAX, CL", "MM1, 3",  "EAX, MM0",    "DWORD PTR [ESP+ESI*8]"};
  for (uint32_t i = 0; i < asm_mnemonic_count(); ++i) {
    const asm_mnemonic& row = asm_mnemonic_at(i);
    for (const char* shape : shapes) {
      // The label behind the line gives the shape @x a target, so that jumps can succeed instead
      // of ending in an undefined label.
      std::string line = std::string(row.name) + " " + shape + "\n@x:";
      AsmResult r = assemble(line);
      // Neither an error nor an abort is a failure here. What counts is the wording, plus the fact
      // that assemble() catches just the two known abort types, so a different exception would
      // fail the test.
      for (const std::string& e : r.errors) {
        EXPECT_EQ(e.find("Internal"), std::string::npos) << line << ": " << e;
        EXPECT_EQ(e.find("Assertion"), std::string::npos) << line << ": " << e;
      }
      EXPECT_EQ(scan().asm_mode, 0) << line;
    }
  }
}

TEST_F(AsmFixture, orvpc_codegen_asm_BlockMustStartWithAsm) {
  // assemble() puts ASM in front of its text by itself, so this case has to set up the scanner and
  // generator by hand.
  load_text("BEGIN");
  next_token();
  CodeGen gen(0x1000);
  InlineAssembler ia(gen, AsmRoutine{});
  try {
    ia.compile_asm_statement();
    ADD_FAILURE() << "no abort";
  } catch (const codegen_abort& e) {
    EXPECT_EQ(e.text, std::string("Syntax error: expected ") + token_name(TK_ASM));
  }
  free_message_list(g_messages);
}

// Rows that orvpc_codegen_asm_TableRowsMatchReference checks; the rest
// orvpc_codegen_asm_ClassRowsMatchReference.
bool is_operandless(const asm_mnemonic& row) {
  // These rows are complete as a bare mnemonic, so the reference text is the name alone.
  return row.cls == AsmClass::fixed1 || row.cls == AsmClass::fixed2 || row.cls == AsmClass::fixed3;
}
// The jump class holds more than conditions. The first letter drops names like LOOPZ, and JMP and
// the tests of the count register are excluded by name, because they are checked with a label of
// their own in the other table test.
bool is_conditional_jump(const asm_mnemonic& row) {
  std::string name = row.name;
  return row.cls == AsmClass::jump && name[0] == 'J' && name != "JMP" && name.find("CXZ") == std::string::npos;
}

std::string lower_case(const std::string& s) {
  std::string lower;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The rows without operands, every conditional jump and every SETcc of the
// table against nasm in one run each.
TEST_F(AsmFixture, orvpc_codegen_asm_TableRowsMatchReference) {
  // In 32-bit mode nasm reads names like PUSHA and POPF as the 32-bit forms, whereas here they
  // mean the 16-bit ones, so the suffix w is added. For FSETPM the reference spells out the wait
  // prefix that this assembler emits.
  const std::map<std::string, std::string> nasm_names = {
      {"CTS", "clts"},     {"IRET", "iretw"},   {"POPA", "popaw"}, {"POPF", "popfw"},
      {"PUSHA", "pushaw"}, {"PUSHF", "pushfw"}, {"XLAT", "xlatb"}, {"FSETPM", "fwait\nfsetpm"}};
  // Three texts are collected so that nasm has to be started just three times. The jumps all go
  // back to a label at the top: at two bytes each, the first 64 stay within the 128 bytes a short
  // jump can reach.
  std::string plain, plain_ref, jumps = "@t:\n", jumps_ref = "t:\n", sets, sets_ref;
  for (uint32_t i = 0; i < asm_mnemonic_count(); ++i) {
    const asm_mnemonic& row = asm_mnemonic_at(i);
    std::string name = row.name, lower = lower_case(name);
    auto renamed = nasm_names.find(name);
    if (renamed != nasm_names.end()) lower = renamed->second;
    if (is_operandless(row)) {
      plain += name + "\n";
      plain_ref += lower + "\n";
    } else if (is_conditional_jump(row)) {
      jumps += name + " @t\n";
      jumps_ref += lower + " t\n";
    } else if (row.cls == AsmClass::setcc) {
      sets += name + " BYTE PTR [EBX+1]\n";
      sets_ref += lower + " byte [ebx+1]\n";
    }
  }
  // An unknown name or a wrong byte shows up for the whole group, so the body is printed to help
  // find the row.
  for (const auto& [body, ref] : {std::pair{plain, plain_ref}, {jumps, jumps_ref}, {sets, sets_ref}}) {
    AsmResult r = assemble(body);
    ASSERT_TRUE(r.errors.empty() && !r.aborted) << (r.errors.empty() ? "" : r.errors[0]);
    std::string error;
    std::vector<uint8_t> want = nasm(ref, error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(hex(r.raw), hex(want)) << body;
  }
}

// Every other row with a few operand forms of its class (or of its own where
// the rows of a class take different operands), against nasm in one run: the
// digits and opcodes of the table's data bytes. A row without forms fails.
TEST_F(AsmFixture, orvpc_codegen_asm_ClassRowsMatchReference) {
  using C = AsmClass;
  using Form = std::pair<const char*, const char*>;
  // A multimap, because a class usually has several operand forms. Each is a pair of the same
  // operands in this assembler's syntax and in nasm's, and both halves must be changed together.
  const std::multimap<AsmClass, Form> forms = {
      {C::data, {"1, 2", "1, 2"}},
      {C::alu, {"EAX, [EBX+4]", "eax, [ebx+4]"}},       {C::alu, {"BYTE PTR [EBX], 7", "byte [ebx], 7"}},
      {C::alu, {"[ESI], CX", "[esi], cx"}},              {C::unary, {"DWORD PTR [EBX]", "dword [ebx]"}},
      {C::unary, {"CL", "cl"}},                          {C::interrupt, {"21h", "0x21"}},
      {C::mov, {"EAX, [EBX+4]", "eax, [ebx+4]"}},       {C::mov, {"WORD PTR [EBX], 7", "word [ebx], 7"}},
      {C::mov, {"ES, AX", "es, ax"}},                    {C::mov, {"[EBX], FS", "[ebx], fs"}},
      {C::prefix, {"LODSB", "lodsb"}},                   {C::shift, {"WORD PTR [EBX], 3", "word [ebx], 3"}},
      {C::shift, {"EDX, CL", "edx, cl"}},                {C::shift, {"BL, 1", "bl, 1"}},
      {C::prefetch, {"BYTE PTR [EBX+4]", "[ebx+4]"}},    {C::double_shift, {"EAX, EBX, 4", "eax, ebx, 4"}},
      {C::double_shift, {"[EBX], CX, CL", "[ebx], cx, cl"}}, {C::inc_dec, {"ESI", "esi"}},
      {C::inc_dec, {"BYTE PTR [EBX]", "byte [ebx]"}},    {C::inc_dec, {"WORD PTR [EBX]", "word [ebx]"}},
      {C::far_pointer, {"ESI, [EBX]", "esi, [ebx]"}},    {C::far_pointer, {"DI, [EBX+2]", "di, [ebx+2]"}},
      {C::push_pop, {"ESI", "esi"}},                     {C::push_pop, {"DWORD PTR [EBX]", "dword [ebx]"}},
      {C::push_pop, {"WORD PTR [EBX]", "word [ebx]"}},   {C::push_pop, {"DS", "ds"}},
      {C::push_pop, {"GS", "gs"}},                       {C::xchg, {"[EBX], ECX", "[ebx], ecx"}},
      {C::xchg, {"AX, SI", "ax, si"}},                   {C::test, {"[EBX], ECX", "[ebx], ecx"}},
      {C::test, {"BYTE PTR [EBX], 80h", "byte [ebx], 0x80"}}, {C::test, {"AX, 1234h", "ax, 0x1234"}},
      {C::ret, {"4", "4"}},                              {C::move_extend, {"EAX, BL", "eax, bl"}},
      {C::move_extend, {"ECX, WORD PTR [EBX]", "ecx, word [ebx]"}},
      {C::exchange_add, {"[EBX], ECX", "[ebx], ecx"}},   {C::exchange_add, {"BL, CL", "bl, cl"}},
      {C::lea, {"EAX, [EBX+ECX*4+10h]", "eax, [ebx+ecx*4+0x10]"}}, {C::bit_test, {"DWORD PTR [EBX], 5", "dword [ebx], 5"}},
      {C::bit_test, {"[EBX], ECX", "[ebx], ecx"}},       {C::enter, {"16, 1", "16, 1"}},
      {C::bound, {"EAX, [EBX]", "eax, [ebx]"}},          {C::arpl, {"[EBX], AX", "[ebx], ax"}},
      {C::bswap, {"ECX", "ecx"}},                        {C::reg_rm_0f, {"EAX, [EBX]", "eax, [ebx]"}},
      {C::reg_rm_0f, {"CX, DX", "cx, dx"}},              {C::descriptor, {"[EBX+4]", "[ebx+4]"}},
      {C::fpu_compare, {"", ""}},                        {C::fpu_compare, {"ST(2)", "st2"}},
      {C::fpu_compare, {"DWORD PTR [EBX]", "dword [ebx]"}}, {C::fpu_compare, {"QWORD PTR [EBX]", "qword [ebx]"}},
      {C::fpu_integer, {"WORD PTR [EBX]", "word [ebx]"}}, {C::fpu_integer, {"DWORD PTR [EBX+8]", "dword [ebx+8]"}},
      {C::fpu_arith, {"QWORD PTR [EBX]", "qword [ebx]"}}, {C::fpu_arith, {"DWORD PTR [EBX]", "dword [ebx]"}},
      {C::fpu_arith, {"ST, ST(3)", "st0, st3"}},         {C::fpu_arith, {"ST(4), ST", "st4, st0"}},
      {C::fpu_arith_pop, {"ST(2), ST", "st2, st0"}},     {C::fpu_arith_pop, {"", ""}},
      {C::fpu_unordered, {"", ""}},                      {C::fpu_unordered, {"ST(3)", "st3"}},
      {C::fpu_exchange, {"", ""}},                       {C::fpu_exchange, {"ST(5)", "st5"}},
      {C::fpu_free, {"ST(6)", "st6"}},                   {C::fpu_environment, {"[EBX+4]", "[ebx+4]"}},
      {C::fpu_status_word, {"AX", "ax"}},                {C::fpu_status_word, {"[EBX]", "[ebx]"}},
      {C::align, {"4", "4"}},                            {C::align, {"2", "2"}},
      {C::mmx, {"MM1, [EBX]", "mm1, [ebx]"}},            {C::mmx, {"MM2, MM3", "mm2, mm3"}},
      {C::amd3dnow, {"MM1, [EBX+4]", "mm1, [ebx+4]"}},   {C::amd3dnow, {"MM2, MM3", "mm2, mm3"}},
  };
  // Rows whose operands differ from the other rows of their class.
  const std::multimap<std::string, Form> row_forms = {
      {"IN", {"AL, DX", "al, dx"}},          {"IN", {"AX, DX", "ax, dx"}},
      {"IN", {"EAX, 60h", "eax, 0x60"}},     {"IN", {"AL, 61h", "al, 0x61"}},
      {"OUT", {"DX, AL", "dx, al"}},         {"OUT", {"DX, EAX", "dx, eax"}},
      {"OUT", {"80h, AX", "0x80, ax"}},      {"OUT", {"81h, AL", "0x81, al"}},
      {"PUSH", {"SS", "ss"}},                {"PUSH", {"CS", "cs"}},
      {"FLD", {"DWORD PTR [EBX]", "dword [ebx]"}},   {"FLD", {"QWORD PTR [EBX]", "qword [ebx]"}},
      {"FLD", {"TBYTE PTR [EBX]", "tword [ebx]"}},   {"FLD", {"ST(3)", "st3"}},
      {"FILD", {"WORD PTR [EBX]", "word [ebx]"}},    {"FILD", {"DWORD PTR [EBX]", "dword [ebx]"}},
      {"FILD", {"QWORD PTR [EBX]", "qword [ebx]"}},  {"FBLD", {"TBYTE PTR [EBX]", "tword [ebx]"}},
      {"FST", {"DWORD PTR [EBX]", "dword [ebx]"}},   {"FST", {"QWORD PTR [EBX]", "qword [ebx]"}},
      {"FST", {"ST(4)", "st4"}},                     {"FSTP", {"DWORD PTR [EBX]", "dword [ebx]"}},
      {"FSTP", {"QWORD PTR [EBX]", "qword [ebx]"}},  {"FSTP", {"TBYTE PTR [EBX]", "tword [ebx]"}},
      {"FSTP", {"ST(2)", "st2"}},                    {"FIST", {"WORD PTR [EBX]", "word [ebx]"}},
      {"FIST", {"DWORD PTR [EBX]", "dword [ebx]"}},  {"FISTP", {"WORD PTR [EBX]", "word [ebx]"}},
      {"FISTP", {"DWORD PTR [EBX]", "dword [ebx]"}}, {"FISTP", {"QWORD PTR [EBX]", "qword [ebx]"}},
      {"FBSTP", {"TBYTE PTR [EBX]", "tword [ebx]"}}, {"MOVD", {"MM0, EAX", "mm0, eax"}},
      {"MOVD", {"MM1, [EBX]", "mm1, [ebx]"}},        {"MOVD", {"[EBX], MM2", "[ebx], mm2"}},
      {"MOVD", {"ECX, MM3", "ecx, mm3"}},            {"MOVQ", {"MM1, MM2", "mm1, mm2"}},
      {"MOVQ", {"MM0, [EBX]", "mm0, [ebx]"}},        {"MOVQ", {"[EBX+8], MM4", "[ebx+8], mm4"}},
  };
  // nasm's names where they differ (the x87 stores without a wait prefix).
  const std::map<std::string, std::string> nasm_names = {
      {"PMULHRW", "pmulhrwa"}, {"CMPXCHG", "cmpxchg486"}, {"SEGCS", "cs"},     {"SEGSS", "ss"},
      {"SEGDS", "ds"},         {"SEGES", "es"},           {"SEGFS", "fs"},     {"SEGGS", "gs"},
      {"SIZ", "o16"},          {"ADDRSIZ", "a16"},        {"LOOPD", "loop"},   {"LOOPDZ", "loopz"},
      {"LOOPDNZ", "loopnz"},   {"LOOPDNE", "loopne"},     {"FSTENV", "fnstenv"}, {"FSAVE", "fnsave"},
      {"FSTCW", "fnstcw"},     {"FSTSW", "fnstsw"}};
  std::string body, ref;
  for (uint32_t i = 0; i < asm_mnemonic_count(); ++i) {
    const asm_mnemonic& row = asm_mnemonic_at(i);
    // Skips exactly the rows that orvpc_codegen_asm_TableRowsMatchReference takes, so the two
    // tests together cover the table.
    if (is_operandless(row) || is_conditional_jump(row) || row.cls == C::setcc) continue;
    std::string name = row.name, lower = lower_case(name);
    if (auto renamed = nasm_names.find(name); renamed != nasm_names.end()) lower = renamed->second;
    size_t lines = 0;
    // Adds one line to both texts at once, keeping them in step, and counts it so that a row
    // without a form can be noticed.
    auto add = [&](const Form& f) {
      body += name + " " + f.first + "\n";
      ref += lower + " " + f.second + "\n";
      ++lines;
    };
    if (row.cls == C::jump) {  // forward to the next line: short where there is a short form
      // The row number makes the label unique within the one big block. Row 12 would give a jump
      // to @j12 followed by the label @j12 itself.
      std::string label = "j" + std::to_string(i);
      // The pointers come from temporary strings, which live until the end of this statement. That
      // is long enough, as add() appends their text before it returns.
      add({("@" + label + "\n@" + label + ":").c_str(), (label + "\n" + label + ":").c_str()});
    }
    for (auto [it, last] = forms.equal_range(row.cls); it != last; ++it) add(it->second);
    // Row forms come on top of the class forms and do not replace them. PUSH gets those of its
    // class and also SS and CS; CS cannot go into the class forms, because POP shares them and
    // refuses it.
    for (auto [it, last] = row_forms.equal_range(name); it != last; ++it) add(it->second);
    // A nonzero second data byte marks the MMX rows that also accept a count as an immediate
    // operand, such as the shifts.
    if (row.cls == C::mmx && row.data[1]) add({"MM4, 7", "mm4, 7"});
    // Catches a new row or class for which nobody added operands. It does not stop the loop, so
    // all such names are listed in one run.
    EXPECT_NE(lines, 0u) << name << " has no reference form";
  }
  AsmResult r = assemble(body);
  ASSERT_TRUE(r.errors.empty() && !r.aborted) << (r.errors.empty() ? "" : r.errors[0]);
  std::string error;
  std::vector<uint8_t> want = nasm(ref, error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(hex(r.raw), hex(want));
}

TEST_F(AsmFixture, orvpc_codegen_asm_MnemonicTable) {
  // Has to be raised when rows are added to the table.
  EXPECT_EQ(asm_mnemonic_count(), 373u);
  // every row is found under its own name (so none is shadowed) except nothing
  for (uint32_t i = 0; i < asm_mnemonic_count(); ++i) {
    const asm_mnemonic& row = asm_mnemonic_at(i);
    // Compares addresses, not contents, so a second row with the same name would fail because the
    // lookup can return just one of them.
    EXPECT_EQ(asm_find_mnemonic(row.name, static_cast<uint32_t>(std::strlen(row.name))), &row) << row.name;
  }
  // Near misses: a prefix of MOV, a name with one letter too many, and one of twelve letters. The
  // lookup has to match the full length.
  EXPECT_EQ(asm_find_mnemonic("MO", 2), nullptr);
  EXPECT_EQ(asm_find_mnemonic("MOVSBX", 6), nullptr);
  EXPECT_EQ(asm_find_mnemonic("PUNPCKHBWXYZ", 12), nullptr);
}

// ---- messages of bad lines ---------------------------------------------------------------

struct ErrorCase {
  const char* source;
  // Compared letter by letter with the first error, spelling included. Null marks a line that is
  // correct and expects no message.
  const char* message;
  // True where the error ends the block at once, false where it is recorded and assembling goes on
  // with the next line.
  bool aborts;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.source << '"'; }

class AsmErrors : public AsmFixture, public ::testing::WithParamInterface<ErrorCase> {};

// Just the first error is compared, since one bad line may cause others behind it. After a
// recorded error the block must also have reached END; after an abort there is no token to check,
// but the scanner mode must be back to normal either way.
TEST_P(AsmErrors, ReportsAndRecovers) {
  const ErrorCase& c = GetParam();
  AsmResult r = assemble(c.source);
  ASSERT_FALSE(r.errors.empty()) << c.source;
  EXPECT_EQ(r.errors[0], c.message) << c.source;
  EXPECT_EQ(r.aborted, c.aborts) << c.source;
  if (!c.aborts) {
    EXPECT_EQ(r.token_after, TK_SEMI) << c.source;  // the block went on to END
  }
  EXPECT_EQ(scan().asm_mode, 0);
}

std::string expected(uint8_t kind) { return std::string("Syntax error: expected ") + token_name(kind); }
// Kept as named strings because the table below stores pointers into them. They must be defined
// before the table and live as long as it does, which temporaries would not.
const std::string expected_comma = expected(TK_COMMA), expected_semi = expected(TK_SEMI),
                  expected_colon = expected(TK_COLON), expected_ident = expected(TK_IDENT);

// Rows marked as not aborting often end in a NOP, which gives the assembler a good line to go on
// with after the error. Rows marked as aborting need none, as nothing after the fault is read.
const ErrorCase error_cases[] = {
    // operands
    {"MOV EAX, [ESP*2]", "invalid index register", true},
    {"MOV EAX, [EAX*3]\nNOP", "invalid scale value", false},
    {"MOV EAX, [AX]\nNOP", "32-bit register reqired", false},
    {"MOV EAX, [EAX+EBX+ECX]", "Invalid operand addition", true},
    {"MOV EAX, [EAX*2+EBX*4]", "Invalid operand addition", true},
    {"MOV EAX, [ESP+ESP]", "invalid registers combination", true},
    {"MOV EAX, 'ABCDE'\nNOP", "character constant too long", false},
    {"MOV EAX, [EBX] PTR 5\nNOP", "typed expression required", false},
    {"FLD ST(8)", "register # must be lower than 8", true},
    {"FOO EAX", "unknown operation code", true},
    {"MOV EAX, DWORD(EBX)", "registers not allowed there", true},
    {"MOV EAX, STDP", "builtin procedures not allowed there", true},
    {"MOV EAX, UNITNAME", "idenitifiers of this type not supported", true},
    {"MOV EAX, [G + G]", "One of addition operands must be absolute", true},
    {"MOV EAX, NOSUCH", "Undefined identifier NOSUCH", true},
    {"MOV EAX, OBV.M", "Undefined identifier M", true},
    {"MOV EAX, OFFSET EBX\nNOP", "invalid operand type", false},
    {"MOV EAX, -EBX\nNOP", "invalid operand type", false},
    {"MOV EAX, EBX:[ECX]\nNOP", "segment register required", false},
    {"MOV EAX, 1 AND EBX\nNOP", "immediate value required", false},
    {"MOV EAX, 1 AND OFFSET G\nNOP", "absolute value required", false},
    {"MOV EAX, 10 / 0\nNOP", "division by zero", false},
    {"MOV EAX, 10 MOD 0\nNOP", "division by zero", false},
    {"MOV EAX, *", "Syntax error: expected asm expression", true},
    // lines and labels
    {"@1: NOP\n@1: NOP", "duplicate label @1", false},
    {"JMP @2", "local label @2 not defined", false},
    {"NOTALABEL: NOP", "label NOTALABEL not defined", false},
    {"G: NOP", "label G not defined", false},
    {"@1 NOP", expected_colon.c_str(), true},
    {"MOV EAX EBX", expected_comma.c_str(), true},
    {"MOV EAX, EBX EBX", expected_semi.c_str(), true},
    {"5 NOP", expected_semi.c_str(), true},
    {"MOV EAX, [EBX].", expected_ident.c_str(), true},
    {"NOP", nullptr, false},
    // operand checks
    {"ADD [EBX], 1", "untyped arguments not allowed", true},
    {"ADD EAX, BX", "operands sizes must be equal", true},
    {"ADD 5, EAX", "invalid operands combination", true},
    {"ADD [EBX], [ECX]", "invalid operands combination", true},
    {"ADD ST, EAX", "float stack not allowed there", true},
    {"ADD DS, AX", "segment register not allowed there", true},
    {"ADD EAX, EBX+4", "memory reference required", true},
    {"ADD QWORD PTR [EBX], 1", "invalid argument size", true},
    {"NOT [EBX]", "untyped argument not allowed", true},
    {"LDS ESI, EBX", "memory reference requried", true},
    {"SETZ AX", "memory reference of 8-bit register required", true},
    {"JMP 1234h", "memory reference of MMX register required", true},
    {"BSWAP AX", "2 32-bit register required", true},
    {"ARPL [EBX], EAX", "4 16-bit register required", true},
    {"FFREE EAX", "ST (i) requried", true},
    {"FADDP ST(1), ST(2)", "ST (0) requried", true},
    {"PADDB MM0, EAX", "operands sizes must be equal", true},
    {"MOV AX, OFFSET G\nNOP", "size of relative argument must be 4", false},
    {"ADD ES:[EBX], FS:EAX\nNOP", "invalid segment override", false},
    // encoders
    {"NOT 5\nNOP", "immediate arg not allowed", false},
    {"IMUL [EBX], EAX\nNOP", "invalid operand size", false},
    {"MOV CS, AX\nNOP", "CS register ont allowed there", false},
    {"POP CS\nNOP", "CS register not allowed there", false},
    {"IN BL, DX\nNOP", "EAX, AX or AL register required", false},
    {"IN AL, BX\nNOP", "DX register or immediate value required", false},
    {"POP 5\nNOP", "immediate value not allowed", false},
    {"PUSH AL\nNOP", "invalid argument size", false},
    {"SHLD EAX, EBX, DL\nNOP", "CL register required", false},
    {"SHL EAX, DL\nNOP", "CL register required", false},
    {"BT EAX, BL\nNOP", "invalid register size", false},
    {"BT EAX, [EBX]\nNOP", "required imm. value or register", false},
    {"BT AL, 1\nNOP", "invalid operand size", false},
    {"BOUND AL, [EBX]\nNOP", "byte register not allowed", false},
    {"BSF AL, BL\nNOP", "byte register not allowed", false},
    {"LEA AL, [EBX]\nNOP", "invalid operand size", false},
    {"MOVZX AX, WORD PTR [EBX]\nNOP", "invalid operand size", false},
    {"JMP BL\nNOP", "invalid operand size", false},
    {"JNZ 5\nNOP", "label required", false},
    {"JNZ G\nNOP", "label G not defined in current block", false},
    {"ALIGN 3\nNOP", "Invalid alignment", false},
    {"FADD ST(1), ST(2)\nNOP", "one of operands must be ST(0)", false},
    {"FADD TBYTE PTR [EBX]\nNOP", "invalid value size", false},
    {"FST TBYTE PTR [EBX]\nNOP", "invalid value size", false},
    {"FILD BYTE PTR [EBX]\nNOP", "invalid value size", false},
    {"FIADD QWORD PTR [EBX]\nNOP", "invalid value size", false},
    {"FCOM TBYTE PTR [EBX]\nNOP", "invalid value size", false},
    {"PADDB MM0, 3\nNOP", "immediate operand not allowed there", false},
    {"PFADD MM0, 5\nNOP", "immediate operand not allowed there", false},
};

// The one case without a message is a control for the table's fixture.
std::vector<ErrorCase> bad_lines() {
  std::vector<ErrorCase> v;
  // A row with a null message would make the test compare a string with a null pointer, so it is
  // left out here.
  for (const ErrorCase& c : error_cases)
    if (c.message) v.push_back(c);
  return v;
}

INSTANTIATE_TEST_SUITE_P(orvpc_codegen_asm, AsmErrors, ::testing::ValuesIn(bad_lines()));

// Two jumps miss the same label, but there is one message, placed at the first use. It comes after
// the error of the later NOT line, because a missing label is known just when the block ends.
TEST_F(AsmFixture, orvpc_codegen_asm_MessagesPointAtTheirOperands) {
  AsmResult r = assemble("NOP\nJMP @2\nJZ @2\nNOT 5\nNOP");
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0], "immediate arg not allowed");
  EXPECT_EQ(r.errors[1], "local label @2 not defined");
  // The positions count from the ASM line: @2 is first found at offset 12 and the 5 at offset 25.
  EXPECT_EQ(r.error_positions[1], offset_of("@2"));
  EXPECT_EQ(r.error_positions[0], offset_of("5"));
}

// Four different kinds of recorded error in a row must each give one message in source order,
// without stopping the block and without follow-up errors.
TEST_F(AsmFixture, orvpc_codegen_asm_RecordedErrorsKeepAssembling) {
  // each bad line is reported once; the good lines around it still assemble
  AsmResult r = assemble("NOT 5\nIN BL, DX\nALIGN 3\nMOV EAX, [EAX*3]\nNOP");
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.errors, (std::vector<std::string>{"immediate arg not allowed", "EAX, AX or AL register required",
                                                 "Invalid alignment", "invalid scale value"}));
  EXPECT_EQ(r.token_after, TK_SEMI);
}

TEST_F(AsmFixture, orvpc_codegen_asm_UndefinedLocalLabelLeavesNoDanglingJump) {
  AsmResult r = assemble("JMP @2\nNOP");
  EXPECT_EQ(r.errors, (std::vector<std::string>{"local label @2 not defined"}));
  // The undefined label is treated as if it stood at the end of the block. The short jump ends at
  // offset 2 and its distance of 1 leads to offset 3, just behind the NOP.
  EXPECT_EQ(hex(r.raw), "EB 01 90 ");
}

TEST_F(AsmFixture, orvpc_codegen_asm_LongCharacterConstantUsesFirstFour) {
  AsmResult r = assemble("DD 'ABCDE'");
  EXPECT_EQ(r.errors, (std::vector<std::string>{"character constant too long"}));
  r = assemble("DD 'ABCD'");
  // The first character is the most significant, so 'ABCD' is the number 41424344h, and storing it
  // low byte first turns the letters around. DB would keep them in source order.
  EXPECT_EQ(hex(r.raw), "44 43 42 41 ");
}

// ---- assembled code runs ---------------------------------------------------------------------

TEST_F(AsmFixture, orvpc_codegen_asm_RunsOnTheCpu) {
  // sum of 1..10 with a backward loop, then a table lookup through a local label
  AsmResult r = assemble(
      "XOR EAX, EAX\n"
      "MOV ECX, 10\n"
      "@loop: ADD EAX, ECX\n"
      "LOOP @loop\n"
      "MOV EDX, OFFSET @table\n"
      "MOVZX EBX, BYTE PTR [EDX+2]\n"
      "JMP @done\n"
      "@table: DB 10h, 20h, 30h, 40h\n"
      "@done: SHL EBX, 4\n"
      "RET");
  ASSERT_TRUE(r.errors.empty() && !r.aborted) << (r.errors.empty() ? "" : r.errors[0]);
  // Runs the resolved code and not raw, because OFFSET @table must be the real address in the CPU
  // layout for the load through EDX to work.
  CpuResult out = run(r.built);
  // LOOP counts ECX down from 10 to 0, so the additions are 10 + 9 + ... + 1 = 55.
  EXPECT_EQ(out.regs[x86::EAX], 55u) << last_code;
  // The byte at @table+2 is 30h, and the shift by 4 makes it 300h. Getting here also shows that
  // the jump to @done cleared the four data bytes.
  EXPECT_EQ(out.regs[x86::EBX], 0x300u) << last_code;
}

}  // namespace
}  // namespace orvpc::test
