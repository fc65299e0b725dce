// Inline assembler: the mnemonic table, the operand checks and the
// encoders of the integer instruction classes.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "codegen_error.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "frontend/ident.h"
#include "frontend/scanner.h"
#include "frontend/types.h"
#include "inline_asm.h"
#include "jumps.h"

namespace orvpc {

namespace {

using x86::no_reg;
using F = x86::Form;
using C = AsmClass;
using x86::one_byte_opcode;
using x86::two_byte_opcode;

// Written before each opcode of the two-byte map. In table rows it is stored in `data` where the
// encoder emits it from there (`fixed2`, `far_pointer`); the other encoders write it themselves,
// so their rows hold just the second byte.
constexpr uint8_t escape_0f = x86::two_byte_escape;

// ---- row builders: the data bytes come from the shared x86 tables ------------------

consteval void append_name(asm_mnemonic& r, const char* text) {
  // Appending starts at the first zero byte, so a name can be built in two steps: `jcc` makes a
  // row named "J" and then adds the condition suffix.
  unsigned n = 0;
  while (r.name[n]) ++n;
  for (unsigned i = 0; text[i]; ++i) {
    // One byte is kept for the terminating zero. A throw reached during constant evaluation stops
    // the build, so an oversized mnemonic can't get into the table.
    if (n + 1 >= sizeof r.name) throw "mnemonic too long";
    r.name[n++] = text[i];
  }
}

// What `d0` to `d3` mean depends on the class alone: an opcode, a group digit, a jump row or a
// flag. A builder and the encoder of its class must therefore agree on the order; changing one
// means changing the other.
consteval asm_mnemonic row(const char* name, AsmClass cls, uint8_t d0 = 0, uint8_t d1 = 0, uint8_t d2 = 0,
                           uint8_t d3 = 0) {
  // Value initialization zeroes the whole name array. `asm_find_mnemonic` compares names over
  // their full width, so the bytes after the text must be zero.
  asm_mnemonic r{};
  append_name(r, name);
  r.cls = cls;
  r.data[0] = d0;
  r.data[1] = d1;
  r.data[2] = d2;
  r.data[3] = d3;
  return r;
}

// Gives the name to look up in the x86 tables when it differs from the spelling the programmer
// writes. FWAIT, for example, is looked up as WAIT but keeps its own name in the row.
consteval const char* listed_or(const char* listed, const char* name) { return listed ? listed : name; }

// No operands: a one-byte opcode, the 66 form of a W spelling, a 0F opcode,
// AAM/AAD base 10, an x87 form of a fixed second byte, the same after WAIT.
consteval asm_mnemonic one_byte(const char* name, const char* listed = nullptr) {
  return row(name, C::fixed1, one_byte_opcode(listed_or(listed, name), F::none));
}
consteval asm_mnemonic operand_size(const char* name) {
  return row(name, C::fixed2, x86::prefix_operand_size, x86::one_byte_opcode16(name));
}
consteval asm_mnemonic two_byte(const char* name, const char* listed = nullptr) {
  return row(name, C::fixed2, escape_0f, two_byte_opcode(listed_or(listed, name), F::none));
}
consteval asm_mnemonic ascii_adjust(const char* name) {
  return row(name, C::fixed2, one_byte_opcode(name, F::aam_aad), x86::aam_aad_base);
}
// An x87 instruction without operands is two fixed bytes, so the `fixed2` case can emit it with no
// encoder of its own.
consteval asm_mnemonic fpu_fixed(const char* name) {
  x86::FpuFixedForm f = x86::fpu_fixed_opcode(name);
  return row(name, C::fixed2, f.escape, f.second);
}
// The waiting form is the WAIT opcode followed by the two bytes of the non-waiting form, which is
// why FINIT is built from the entry for FNINIT.
consteval asm_mnemonic fpu_waited(const char* name, const char* unwaited) {
  x86::FpuFixedForm f = x86::fpu_fixed_opcode(unwaited);
  return row(name, C::fixed3, one_byte_opcode("WAIT", F::none), f.escape, f.second);
}

consteval asm_mnemonic segment_prefix(const char* name, x86::SegReg s) {
  return row(name, C::prefix, x86::segment_prefixes[s]);
}

// Stores the operation's digit, not an opcode. ADD is 0 and CMP is 7 in the x86 numbering, and
// `emit_binary_op` receives that digit from `enc_alu`.
consteval asm_mnemonic alu(const char* name) { return row(name, C::alu, x86::group_digit(x86::alu_names, name)); }
consteval asm_mnemonic unary(const char* name) {
  return row(name, C::unary, x86::group_digit(x86::group3_names, name));
}
// SAL and SHL are one operation, so SAL is looked up as SHL and both rows carry the same digit.
consteval asm_mnemonic shift(const char* name, const char* listed = nullptr) {
  return row(name, C::shift, x86::group_digit(x86::shift_names, listed_or(listed, name)));
}
consteval asm_mnemonic prefetch(const char* name) {
  return row(name, C::prefetch, x86::group_digit(x86::prefetch_names, name));
}
// `data[0]` is the opcode with an immediate count and `data[1]` the one with the count in CL;
// `enc_shld` chooses between them by index.
consteval asm_mnemonic double_shift(const char* name) {
  return row(name, C::double_shift, two_byte_opcode(name, F::Ev_Gv_Ib), two_byte_opcode(name, F::Ev_Gv_CL));
}
// `data[0]` is the base of the short form that adds the register number to the opcode. `data[1]`
// is the ModRM digit for byte registers and memory.
consteval asm_mnemonic inc_dec(const char* name) {
  return row(name, C::inc_dec, one_byte_opcode(name, F::Zv), x86::group_digit(x86::group4_names, name));
}
// A zero in `data[0]` tells `enc_load_pointer` that there is no escape byte. `far_pointer_0f` puts
// the escape there instead, so one encoder serves both kinds.
consteval asm_mnemonic far_pointer(const char* name) {
  return row(name, C::far_pointer, 0, one_byte_opcode(name, F::Gv_Ev));
}
consteval asm_mnemonic far_pointer_0f(const char* name) {
  return row(name, C::far_pointer, escape_0f, two_byte_opcode(name, F::Gv_Mp));
}

// Jump-condition row of a condition code.
consteval uint8_t jump_row_of(uint8_t code) {
  // Short conditional jumps are 70h plus the condition code. Code 5 gives 75h, and the loop
  // returns the index of the `jump_rows` entry with that short opcode.
  constexpr uint8_t short_jcc = one_byte_opcode("J", F::Jb);
  for (uint8_t r = 0; r < jump_condition_count; ++r)
    if (jump_rows[r].short_opcode == short_jcc + code) return r;
  // A condition without a jump row breaks the build instead of leaving a wrong row index in the
  // table.
  throw "no jump row";
}
// The suffix gives the mnemonic its spelling, while the code comes from `c.listed`. Alternative
// spellings of one condition thus get separate rows with the same jump row.
consteval asm_mnemonic jcc(const x86::ConditionSpelling& c) {
  asm_mnemonic r = row("J", C::jump, jump_row_of(x86::condition_code(c.listed)));
  append_name(r, c.suffix);
  return r;
}
// The condition code is added to the base SETcc opcode. With base 90h, code 4 gives 94h, the
// opcode of SETE.
consteval asm_mnemonic setcc(const x86::ConditionSpelling& c) {
  asm_mnemonic r = row("SET", C::setcc, two_byte_opcode("SET", F::Eb_set) + x86::condition_code(c.listed));
  append_name(r, c.suffix);
  return r;
}

// `data[0]` is the opcode followed by a 16-bit byte count, `data[1]` the one without it. `enc_ret`
// picks one by whether the count is zero.
consteval asm_mnemonic ret(const char* name, const char* listed) {
  return row(name, C::ret, one_byte_opcode(listed, F::Iw), one_byte_opcode(listed, F::none));
}
// Ordered by source width: `data[0]` for a byte source, `data[1]` for a word source.
consteval asm_mnemonic move_extend(const char* name) {
  return row(name, C::move_extend, two_byte_opcode(name, F::Gv_Eb), two_byte_opcode(name, F::Gv_Ew));
}
consteval asm_mnemonic exchange_add(const char* name) {
  return row(name, C::exchange_add, two_byte_opcode(name, F::Eb_Gb), two_byte_opcode(name, F::Ev_Gv));
}
// The digit serves the immediate form, which shares one group opcode among the four operations.
// The second byte is the opcode of the form with a register bit index.
consteval asm_mnemonic bit_test(const char* name) {
  return row(name, C::bit_test, x86::group_digit(x86::group8_names, name), two_byte_opcode(name, F::Ev_Gv));
}
consteval asm_mnemonic reg_rm_0f(const char* name) { return row(name, C::reg_rm_0f, two_byte_opcode(name, F::Gv_Ev)); }
// `memory_only` is kept as 0 or 1 in `data[2]`, where `enc_system` reads it to decide whether a
// 16-bit register is acceptable as well. `selector` leaves it 0.
consteval asm_mnemonic descriptor_table(const char* name, bool memory_only) {
  return row(name, C::descriptor, x86::group_digit(x86::group7_names, name), x86::two_byte_group_opcode(F::grp7),
             memory_only);
}
consteval asm_mnemonic selector(const char* name) {
  return row(name, C::descriptor, x86::group_digit(x86::group6_names, name), x86::two_byte_group_opcode(F::grp6));
}

// Rows in table order; the class selects the encoder. The conditional jumps
// and SETcc rows are made from the condition spellings, the MMX and 3DNow!
// rows from their x86 tables.
constexpr asm_mnemonic rows_before_jcc[] = {
    row("DB", C::data, 1),
    row("DW", C::data, 2),
    row("DD", C::data, 4),
    alu("ADD"),
    alu("OR"),
    alu("ADC"),
    alu("SBB"),
    alu("AND"),
    alu("SUB"),
    alu("XOR"),
    alu("CMP"),
    unary("NOT"),
    unary("NEG"),
    unary("MUL"),
    unary("IMUL"),
    unary("DIV"),
    unary("IDIV"),
    row("INT", C::interrupt),
    row("MOV", C::mov),
    one_byte("AAA"),
    one_byte("AAS"),
    one_byte("CDQ"),
    one_byte("CLC"),
    one_byte("CLD"),
    one_byte("CLI"),
    one_byte("CMPSB"),
    one_byte("CMPSD"),
    one_byte("CMC"),
    one_byte("CWDE"),
    one_byte("DAA"),
    one_byte("DAS"),
    one_byte("FWAIT", "WAIT"),
    one_byte("HLT"),
    one_byte("INSB"),
    one_byte("INSD"),
    one_byte("INTO"),
    one_byte("IRETD"),
    one_byte("LAHF"),
    one_byte("LEAVE"),
    one_byte("LODSB"),
    one_byte("LODSD"),
    one_byte("MOVSB"),
    one_byte("MOVSD"),
    one_byte("NOP"),
    one_byte("OUTSB"),
    one_byte("OUTSD"),
    one_byte("POPAD"),
    one_byte("POPFD"),
    one_byte("PUSHAD"),
    one_byte("PUSHFD"),
    one_byte("SAHF"),
    one_byte("SCASB"),
    one_byte("SCASD"),
    one_byte("STC"),
    one_byte("STD"),
    one_byte("STI"),
    one_byte("STOSB"),
    one_byte("STOSD"),
    one_byte("WAIT"),
    one_byte("XLAT"),
    one_byte("XLATB", "XLAT"),
    ascii_adjust("AAD"),
    ascii_adjust("AAM"),
    operand_size("CBW"),
    two_byte("CLTS"),
    operand_size("CMPSW"),
    two_byte("CPUID"),
    two_byte("CTS", "CLTS"),
    operand_size("CWD"),
    operand_size("INSW"),
    two_byte("INVD"),
    operand_size("IRET"),
    operand_size("LODSW"),
    operand_size("MOVSW"),
    operand_size("OUTSW"),
    operand_size("POPA"),
    operand_size("POPF"),
    operand_size("PUSHA"),
    operand_size("PUSHF"),
    two_byte("RDMSR"),
    two_byte("RDTSC"),
    operand_size("SCASW"),
    operand_size("STOSW"),
    two_byte("WBINVD"),
    two_byte("WRMSR"),
    fpu_fixed("FLDZ"),
    fpu_fixed("FLD1"),
    fpu_fixed("FLDPI"),
    fpu_fixed("FLDL2T"),
    fpu_fixed("FLDL2E"),
    fpu_fixed("FLDLG2"),
    fpu_fixed("FLDLN2"),
    fpu_fixed("FCOMPP"),
    fpu_fixed("FTST"),
    fpu_fixed("FXAM"),
    fpu_fixed("FSQRT"),
    fpu_fixed("FXTRACT"),
    fpu_fixed("FPREM"),
    fpu_fixed("FPREM1"),
    fpu_fixed("FRNDINT"),
    fpu_fixed("FABS"),
    fpu_fixed("FCHS"),
    fpu_fixed("FCOS"),
    fpu_fixed("FPTAN"),
    fpu_fixed("FPATAN"),
    fpu_fixed("FSCALE"),
    fpu_fixed("FSIN"),
    fpu_fixed("FSINCOS"),
    fpu_fixed("F2XM1"),
    fpu_fixed("FYL2X"),
    fpu_fixed("FYL2XP1"),
    fpu_fixed("FNINIT"),
    fpu_fixed("FNCLEX"),
    fpu_fixed("FINCSTP"),
    fpu_fixed("FDECSTP"),
    fpu_fixed("FNOP"),
    fpu_fixed("FUCOMPP"),
    two_byte("FEMMS"),
    two_byte("EMMS"),
    fpu_waited("FSETPM", "FNSETPM"),
    fpu_waited("FINIT", "FNINIT"),
    fpu_waited("FCLEX", "FNCLEX"),
    row("LOCK", C::prefix, x86::prefix_lock),
    row("REP", C::prefix, x86::prefix_rep),
    row("REPE", C::prefix, x86::prefix_rep),
    row("REPZ", C::prefix, x86::prefix_rep),
    row("REPNE", C::prefix, x86::prefix_repne),
    row("REPNZ", C::prefix, x86::prefix_repne),
    segment_prefix("SEGCS", x86::sreg_cs),
    segment_prefix("SEGSS", x86::sreg_ss),
    segment_prefix("SEGDS", x86::sreg_ds),
    segment_prefix("SEGES", x86::sreg_es),
    segment_prefix("SEGFS", x86::sreg_fs),
    segment_prefix("SEGGS", x86::sreg_gs),
    row("SIZ", C::prefix, x86::prefix_operand_size),
    row("ADDRSIZ", C::prefix, x86::prefix_address_size),
    shift("ROL"),
    shift("ROR"),
    shift("RCL"),
    shift("RCR"),
    shift("SAL", "SHL"),
    shift("SHL"),
    shift("SHR"),
    shift("SAR"),
    prefetch("PREFETCH"),
    prefetch("PREFETCHW"),
    double_shift("SHLD"),
    double_shift("SHRD"),
    inc_dec("INC"),
    inc_dec("DEC"),
    far_pointer("LDS"),
    far_pointer("LES"),
    far_pointer_0f("LSS"),
    far_pointer_0f("LFS"),
    far_pointer_0f("LGS"),
    row("IN", C::in_out, one_byte_opcode("IN", F::in_AL_Ib), one_byte_opcode("IN", F::in_eAX_Ib),
        one_byte_opcode("IN    AL, DX", F::none), one_byte_opcode("IN    EAX, DX", F::none)),
    row("OUT", C::in_out, one_byte_opcode("OUT", F::out_Ib_AL), one_byte_opcode("OUT", F::out_Ib_eAX),
        one_byte_opcode("OUT   DX, AL", F::none), one_byte_opcode("OUT   DX, EAX", F::none)),
    row("PUSH", C::push_pop, one_byte_opcode("PUSH", F::Zv), x86::group_digit(x86::group5_names, "PUSH"),
        x86::one_byte_group_opcode(F::grp5), 1),
    row("POP", C::push_pop, one_byte_opcode("POP", F::Zv), 0, one_byte_opcode("POP", F::grp1a), 0),  // 8F /0
};

// The jump class stores a row index into the jump table, not an opcode. Synonyms such as LOOPNZ,
// LOOPNE and LOOPDNE simply name the same row.
constexpr asm_mnemonic rows_before_setcc[] = {
    row("JMP", C::jump, JR_JMP),
    row("CALL", C::jump, JR_CALL),
    row("JECXZ", C::jump, JR_JECXZ),
    row("JCXZ", C::jump, JR_JCXZ),
    row("LOOP", C::jump, JR_LOOP),
    row("LOOPZ", C::jump, JR_LOOPZ),
    row("LOOPNZ", C::jump, JR_LOOPNZ),
    row("LOOPNE", C::jump, JR_LOOPNZ),
    row("LOOPD", C::jump, JR_LOOP),
    row("LOOPDZ", C::jump, JR_LOOPZ),
    row("LOOPDNZ", C::jump, JR_LOOPNZ),
    row("LOOPDNE", C::jump, JR_LOOPNZ),
    row("XCHG", C::xchg),
    row("TEST", C::test),
    ret("RET", "RET"),
    ret("RETN", "RET"),
    ret("RETF", "RETF"),
    move_extend("MOVZX"),
    move_extend("MOVSX"),
    exchange_add("CMPXCHG"),
    exchange_add("XADD"),
    row("LEA", C::lea),
    bit_test("BT"),
    bit_test("BTS"),
    bit_test("BTR"),
    bit_test("BTC"),
    row("ENTER", C::enter),
    row("BOUND", C::bound),
    row("ARPL", C::arpl),
    row("BSWAP", C::bswap),
    reg_rm_0f("LAR"),
    reg_rm_0f("LSL"),
    reg_rm_0f("BSF"),
    reg_rm_0f("BSR"),
    descriptor_table("SGDT", true),
    descriptor_table("SIDT", true),
    descriptor_table("LGDT", true),
    descriptor_table("LIDT", true),
    descriptor_table("SMSW", false),
    descriptor_table("LMSW", false),
    descriptor_table("INVLPG", true),
    selector("SLDT"),
    selector("STR"),
    selector("LLDT"),
    selector("LTR"),
    selector("VERR"),
    selector("VERW"),
    row("FLD", C::fpu_load_store),
    row("FILD", C::fpu_load_store),
    row("FBLD", C::fpu_load_store),
    row("FST", C::fpu_load_store),
    row("FSTP", C::fpu_load_store),
    row("FIST", C::fpu_load_store),
    row("FISTP", C::fpu_load_store),
    row("FBSTP", C::fpu_load_store),
    row("FCOM", C::fpu_compare),
    row("FCOMP", C::fpu_compare),
    row("FIADD", C::fpu_integer),
    row("FIMUL", C::fpu_integer),
    row("FICOM", C::fpu_integer),
    row("FICOMP", C::fpu_integer),
    row("FISUB", C::fpu_integer),
    row("FISUBR", C::fpu_integer),
    row("FIDIV", C::fpu_integer),
    row("FIDIVR", C::fpu_integer),
    row("FADD", C::fpu_arith),
    row("FMUL", C::fpu_arith),
    row("FSUB", C::fpu_arith),
    row("FSUBR", C::fpu_arith),
    row("FDIV", C::fpu_arith),
    row("FDIVR", C::fpu_arith),
    row("FADDP", C::fpu_arith_pop),
    row("FMULP", C::fpu_arith_pop),
    row("FSUBP", C::fpu_arith_pop),
    row("FSUBRP", C::fpu_arith_pop),
    row("FDIVP", C::fpu_arith_pop),
    row("FDIVRP", C::fpu_arith_pop),
    row("FUCOM", C::fpu_unordered),
    row("FUCOMP", C::fpu_unordered),
    row("FXCH", C::fpu_exchange),
    row("FFREE", C::fpu_free),
    row("FLDENV", C::fpu_environment),
    row("FSTENV", C::fpu_environment),
    row("FSAVE", C::fpu_environment),
    row("FRSTOR", C::fpu_environment),
    row("FLDCW", C::fpu_environment),
    row("FSTCW", C::fpu_environment),
    row("FSTSW", C::fpu_status_word),
    row("ALIGN", C::align),
};

// `data[0]` is the opcode that loads an MMX register and `data[1]` the one that stores it. These
// two need their own class because the direction changes the opcode.
constexpr asm_mnemonic mmx_moves[] = {
    row("MOVD", C::mmx_move, two_byte_opcode("MOVD", F::movd_Pq_Ed), two_byte_opcode("MOVD", F::movd_Ed_Pq)),
    row("MOVQ", C::mmx_move, two_byte_opcode("MOVQ", F::movq_Pq_Qq), two_byte_opcode("MOVQ", F::movq_Qq_Pq)),
};

// Must equal the number of rows that `make_mnemonic_table` copies. The condition spellings count
// twice, once for the jumps and once for SETcc. A total that is too large would leave rows with
// empty names at the end.
constexpr size_t mnemonic_rows = std::size(rows_before_jcc) + x86::condition_spellings.size() +
                                 std::size(rows_before_setcc) + x86::condition_spellings.size() +
                                 std::size(mmx_moves) + x86::mmx_rows.size() + x86::amd3dnow_rows.size();

consteval std::array<asm_mnemonic, mnemonic_rows> make_mnemonic_table() {
  std::array<asm_mnemonic, mnemonic_rows> t{};
  // Runs on across all seven loops. If they wrote more rows than the array holds, the out-of-range
  // write would be rejected at compile time.
  size_t n = 0;
  for (const asm_mnemonic& r : rows_before_jcc) t[n++] = r;
  for (const x86::ConditionSpelling& c : x86::condition_spellings) t[n++] = jcc(c);
  for (const asm_mnemonic& r : rows_before_setcc) t[n++] = r;
  for (const x86::ConditionSpelling& c : x86::condition_spellings) t[n++] = setcc(c);
  for (const asm_mnemonic& r : mmx_moves) t[n++] = r;
  // An MMX row carries the ordinary opcode, then the opcode and digit of the shift form with an
  // immediate count.
  for (const x86::MmxRow& m : x86::mmx_rows) t[n++] = row(m.name, C::mmx, m.op, m.shift_op, m.shift_digit);
  for (const x86::Amd3dnowRow& a : x86::amd3dnow_rows) t[n++] = row(a.name, C::amd3dnow, a.suffix);
  return t;
}

// Built wholly at compile time, so lookups need no start-up step and the table can't change while
// the compiler runs.
constexpr std::array<asm_mnemonic, mnemonic_rows> mnemonic_table = make_mnemonic_table();

// Reads four name bytes as one number for a quick comparison. `memcpy` avoids alignment trouble,
// and byte order doesn't matter because both sides of the comparison are read the same way.
uint32_t first_word(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Looks at the current token without consuming it; advancing is left to `next_token`.
uint8_t tok() { return scan().kind; }
uint32_t pos() { return scan().token_position; }

// Supplies the width wording for the register check messages; widths other than 1, 2 and 4 get the
// MMX wording.
const char* size_word(uint32_t n) {
  switch (n) {
    case 1: return "8-bit";
    case 2: return "16-bit";
    case 4: return "32-bit";
    default: return "MMX";
  }
}

// Decides whether the forms with a sign-extended byte can be used. 127 fits; 200 doesn't, because
// its byte C8h would be extended to -56.
bool fits_signed_byte(int32_t v) { return v >= -128 && v <= 127; }

// Hardware number of a segment register of the register table (CS SS DS ES FS GS).
constexpr x86::SegReg hardware_segment[6] = {x86::sreg_cs, x86::sreg_ss, x86::sreg_ds,
                                             x86::sreg_es, x86::sreg_fs, x86::sreg_gs};

uint8_t segment_prefix_byte(uint8_t seg) {
  // The check has to precede the lookup, since `seg - SEG_CS` is used directly as an index into a
  // six-entry array.
  if (seg < SEG_CS || seg > SEG_GS) codegen_fail(scan().token_position, "FAIL");
  return x86::segment_prefixes[hardware_segment[seg - SEG_CS]];
}

// Opcodes of the encoders, by the width bit where there are two (0: byte operand).
constexpr uint8_t op_group3[2] = {x86::one_byte_group_opcode(F::grp3_Eb), x86::one_byte_group_opcode(F::grp3_Ev)};
// Lets `enc_unary` recognize IMUL, the one mnemonic of its class that also accepts two or three
// operands.
constexpr uint8_t digit_imul = x86::group_digit(x86::group3_names, "IMUL");
constexpr uint8_t digit_test = x86::group_digit(x86::group3_names, "TEST");
// The three shift opcode pairs are indexed by the width bit `w` of `enc_shift`: 0 for a byte
// operand, 1 for 16 and 32 bits. The 66h prefix tells the latter two apart.
constexpr uint8_t op_shift_cl[2] = {x86::one_byte_group_opcode(F::grp2_Eb_CL), x86::one_byte_group_opcode(F::grp2_Ev_CL)};
constexpr uint8_t op_shift_1[2] = {x86::one_byte_group_opcode(F::grp2_Eb_1), x86::one_byte_group_opcode(F::grp2_Ev_1)};
constexpr uint8_t op_shift_imm[2] = {x86::one_byte_group_opcode(F::grp2_Eb_Ib), x86::one_byte_group_opcode(F::grp2_Ev_Ib)};
constexpr uint8_t op_inc_dec[2] = {x86::one_byte_group_opcode(F::grp4), x86::one_byte_group_opcode(F::grp5)};
constexpr uint8_t op_test_acc[2] = {one_byte_opcode("TEST", F::AL_Ib), one_byte_opcode("TEST", F::eAX_Iz)};
// The byte form is the one named here; `enc_test` hands it to `emit_op_modrm` for each operand
// width, as `enc_xchg` does with `op_xchg_rm`.
constexpr uint8_t op_test_rm = one_byte_opcode("TEST", F::Eb_Gb);
constexpr uint8_t op_xchg_rm = one_byte_opcode("XCHG", F::Eb_Gb);
constexpr uint8_t op_xchg_eax = one_byte_opcode("NOP", F::none);  // 90+r: XCHG eAX, r (r = 0 is NOP)
constexpr uint8_t op_int3 = one_byte_opcode("INT   3", F::int3), op_int = one_byte_opcode("INT", F::int_Ib);
constexpr uint8_t op_mov_to_sreg = one_byte_opcode("MOV", F::Sw_Ew), op_mov_from_sreg = one_byte_opcode("MOV", F::Ew_Sw);
constexpr uint8_t op_imul_rm = two_byte_opcode("IMUL", F::Gv_Ev), op_imul_imm8 = one_byte_opcode("IMUL", F::Gv_Ev_Ib),
                  op_imul_imm = one_byte_opcode("IMUL", F::Gv_Ev_Iz);
constexpr uint8_t op_prefetch = x86::two_byte_group_opcode(F::prefetch);
// `enc_in_out` compares the row's first byte with this value to tell IN from OUT, so it must stay
// equal to `data[0]` of the IN row.
constexpr uint8_t op_in_port = one_byte_opcode("IN", F::in_AL_Ib);
constexpr uint8_t op_push_imm8 = one_byte_opcode("PUSH", F::Ib), op_push_imm = one_byte_opcode("PUSH", F::Iz);
constexpr uint8_t op_jmp_rel = one_byte_opcode("JMP", F::Jz), op_call_rel = one_byte_opcode("CALL", F::Jz);
constexpr uint8_t op_grp5 = x86::one_byte_group_opcode(F::grp5);
// JMP and CALL each occur twice in group 5, near first and far second. The far digits are found by
// resuming the search just after the near ones: JMP gives 4 and 5, CALL gives 2 and 3.
constexpr uint8_t digit_jmp = x86::group_digit(x86::group5_names, "JMP"),
                  digit_jmp_far = x86::group_digit(x86::group5_names, "JMP", digit_jmp + 1),
                  digit_call = x86::group_digit(x86::group5_names, "CALL"),
                  digit_call_far = x86::group_digit(x86::group5_names, "CALL", digit_call + 1);
constexpr uint8_t op_lea = one_byte_opcode("LEA", F::Gv_Ev);
constexpr uint8_t op_bt_imm = x86::two_byte_group_opcode(F::grp8);
constexpr uint8_t op_enter = one_byte_opcode("ENTER", F::enter);
constexpr uint8_t op_bound = one_byte_opcode("BOUND", F::Gv_Ev);
constexpr uint8_t op_arpl = one_byte_opcode("ARPL", F::Ew_Gw);
// A base value: the register number is added to it, so ECX gives C9h after the 0F byte.
constexpr uint8_t op_bswap = two_byte_opcode("BSWAP", F::bswap);

// PUSH and POP of a segment register by its number in the register table
// (CS SS DS ES FS GS); 0F-map forms for FS and GS. POP CS, reported, is
// assembled as PUSH CS.
struct segment_stack_op {
  // An `escape` of 0 means the opcode stands alone; otherwise that byte is written first.
  uint8_t escape, push, pop;
};
constexpr segment_stack_op segment_stack_ops[6] = {
    {0, one_byte_opcode("PUSH  CS", F::none), one_byte_opcode("PUSH  CS", F::none)},
    {0, one_byte_opcode("PUSH  SS", F::none), one_byte_opcode("POP   SS", F::none)},
    {0, one_byte_opcode("PUSH  DS", F::none), one_byte_opcode("POP   DS", F::none)},
    {0, one_byte_opcode("PUSH  ES", F::none), one_byte_opcode("POP   ES", F::none)},
    {escape_0f, two_byte_opcode("PUSH  FS", F::none), two_byte_opcode("POP   FS", F::none)},
    {escape_0f, two_byte_opcode("PUSH  GS", F::none), two_byte_opcode("POP   GS", F::none)},
};

bool is_reg(const asm_operand& op) { return op.value.tag == ASM_REG; }
bool is_mem(const asm_operand& op) { return op.value.tag == ASM_MEM; }
bool is_imm(const asm_operand& op) { return op.value.tag == ASM_IMM; }

}  // namespace

// Searches the table from the start and returns the first row whose name matches exactly, or null.
// The comparison is case sensitive and the names are in capitals, so the caller must pass the name
// in capitals too.
const asm_mnemonic* asm_find_mnemonic(const char* name, uint32_t length) {
  char key[sizeof(asm_mnemonic::name)] = {};
  // A name that fills the array or exceeds it can't be in the table, since each row keeps a
  // terminating zero. The test also keeps the copy below inside `key`.
  if (length >= sizeof key) return nullptr;
  std::memcpy(key, name, length);
  // The first four bytes filter out most rows cheaply, but the full comparison is still needed:
  // FSUB and FSUBR agree in those four. A short name such as OR is padded with the zeros of `key`.
  uint32_t w = first_word(key);
  for (const asm_mnemonic& row : mnemonic_table)
    if (first_word(row.name) == w && std::memcmp(row.name, key, sizeof key) == 0) return &row;
  return nullptr;
}

uint32_t asm_mnemonic_count() { return mnemonic_rows; }
// Does no range check; `i` must be below `asm_mnemonic_count()`.
const asm_mnemonic& asm_mnemonic_at(uint32_t i) { return mnemonic_table[i]; }

// ---- operand checks ---------------------------------------------------------------

void InlineAssembler::asm_forbid_float_stack(const asm_operand& op) {
  if (op.value.tag == ASM_ST) codegen_fail(op.value.coor, "float stack not allowed there");
}

void InlineAssembler::asm_forbid_segment_register(const asm_operand& op) {
  if (op.value.tag == ASM_SEG) codegen_fail(op.value.coor, "segment register not allowed there");
}

void InlineAssembler::asm_require_memory(const asm_operand& op) {
  // Rejects just the address kind of operand. Registers and immediates pass, so this is weaker
  // than `asm_require_memory3`.
  if (op.value.tag == ASM_ADDR) codegen_fail(op.value.coor, "memory reference required");
}

void InlineAssembler::asm_require_memory_or_plain(const asm_operand& op) {
  // An index register makes sense only inside a memory reference, so a register or immediate that
  // has picked one up in an expression is refused.
  if (!is_mem(op) && op.value.indx != no_reg) codegen_fail(op.value.coor, "memory reference required");
}

// The strict form: nothing but a memory operand passes. It is used where the instruction has no
// register form, such as LEA or BOUND.
void InlineAssembler::asm_require_memory3(const asm_operand& op) {
  if (!is_mem(op)) codegen_fail(op.value.coor, "memory reference requried");
}

// After reporting, the operand is turned into a plain immediate so that the encoder can carry on
// and later errors in the source are still found. The offset is kept; the registers and relocation
// flags are dropped.
void InlineAssembler::asm_require_immediate(asm_operand& op) {
  if (is_imm(op)) return;
  report_error(op.value.coor, "immediate value required");
  op.value.tag = ASM_IMM;
  op.value.flags = 0;
  op.value.base = op.value.indx = no_reg;
}

void InlineAssembler::asm_require_absolute(asm_operand& op) {
  if (!op.value.reloc()) return;
  report_error(op.value.coor, "absolute value required");
  // With the relocation bits cleared, `offs` is treated as a plain number. The cast is needed
  // because `~` works on an `int`.
  op.value.flags &= static_cast<uint8_t>(~reloc_mask);
}

// Replaces a reported immediate by EAX, an operand that passes the checks after it, so one mistake
// doesn't cause a string of messages.
void InlineAssembler::asm_forbid_immediate(asm_operand& op) {
  if (is_imm(op)) {
    report_error(op.value.coor, "immediate value not allowed there");
    op.value.tag = ASM_REG;
    op.value.base = x86::EAX;
    op.value.indx = no_reg;
    op.value.offs = 0;
    op.value.flags = 0;
  }
  asm_require_memory(op);
}

// A relocated value is a 32-bit address and can't be stored in a narrower field. The operand is
// retyped as DWORD after the message; immediates without relocation and operands of other kinds
// are left alone.
void InlineAssembler::asm_check_relative_size(asm_operand& op) {
  if (!is_imm(op) || !op.value.reloc() || op.value.size == 4) return;
  report_error(op.value.coor, "size of relative argument must be 4");
  set_type(op, system_ref(sys::DWORD));
}

// `n` is the required register width in bytes, with 0 accepting any width. It isn't compared with
// memory operands, so a caller that cares about their size must check it separately.
void InlineAssembler::asm_require_register_memory(const asm_operand& op, uint32_t n) {
  if (is_mem(op) || (is_reg(op) && (n == 0 || op.value.size == n))) return;
  codegen_fail(op.value.coor, "memory reference of %s register required", size_word(n));
}

// Like `asm_require_register_memory`, but memory is refused too.
void InlineAssembler::asm_require_register_size(const asm_operand& op, uint32_t n) {
  if (is_reg(op) && (n == 0 || op.value.size == n)) return;
  codegen_fail(op.value.coor, "%d %s register required", static_cast<int>(op.value.size), size_word(n));
}

void InlineAssembler::asm_require_st_i(const asm_operand& op) {
  if (op.value.tag != ASM_ST) codegen_fail(op.value.coor, "ST (i) requried");
}

void InlineAssembler::asm_require_st0(const asm_operand& op) {
  if (op.value.tag != ASM_ST || op.value.base != 0) codegen_fail(op.value.coor, "ST (0) requried");
}

// Tests the kind of operand before its size, so the message names the real problem. What passes
// has a known width of 1, 2 or 4, which lets encoders treat "not 1" as the 16- or 32-bit form. A
// 6-byte far pointer fails here.
void InlineAssembler::asm_check_sized_operand(const asm_operand& op) {
  asm_forbid_float_stack(op);
  asm_forbid_segment_register(op);
  asm_require_memory(op);
  asm_require_memory_or_plain(op);
  if (is_untyped(op)) codegen_fail(op.value.coor, "untyped argument not allowed");
  uint32_t n = op.value.size;
  if (n != 1 && n != 2 && n != 4) codegen_fail(op.value.coor, "invalid argument size");
}

// The looser check: it asks for no type or size and lets an address operand through.
void InlineAssembler::asm_check_rm_operand(const asm_operand& op) {
  asm_forbid_float_stack(op);
  asm_forbid_segment_register(op);
  asm_require_memory_or_plain(op);
}

namespace {
// Runs the four operand kind checks in a fixed order for both two-operand checks. It holds a
// reference to the assembler, so it must not outlive the call that creates it.
struct first_four {
  InlineAssembler& a;
  void operator()(const asm_operand& op) const {
    a.asm_forbid_float_stack(op);
    a.asm_forbid_segment_register(op);
    a.asm_require_memory(op);
    a.asm_require_memory_or_plain(op);
  }
};
}  // namespace

// Makes the two operands of an integer instruction agree. On return both carry the same width of
// 1, 2 or 4, so encoders may read it from either one.
void InlineAssembler::asm_check_two_operands2(asm_operand& dst, asm_operand& src) {
  first_four check{*this};
  check(dst);
  check(src);
  // An x86 instruction of these classes has a single ModRM operand, so two memory references can't
  // be encoded; an immediate can't be written to.
  if (is_imm(dst) || (is_mem(dst) && is_mem(src))) codegen_fail(dst.value.coor, "invalid operands combination");
  bool dst_typed = !is_untyped(dst), src_typed = !is_untyped(src);
  if (!dst_typed && !src_typed) codegen_fail(dst.value.coor, "untyped arguments not allowed");
  // An immediate's own size doesn't count, since it adapts to the destination. In `ADD AX, 5` the
  // width is 2 whatever type the constant has.
  bool src_rules = src_typed && !is_imm(src);
  if (src_rules && dst_typed && src.value.size != dst.value.size)
    codegen_fail(src.value.coor, "operands sizes must be equal");
  // A typed register or memory source decides the width, so storing CL to an untyped memory
  // reference becomes a byte operation.
  uint32_t size = src_rules ? src.value.size : dst.value.size;
  if (size != 1 && size != 2 && size != 4) codegen_fail(dst.value.coor, "invalid argument size");
  set_size(dst, size);
  set_size(src, size);
}

// The counterpart for 4- and 8-byte operands. With `mix` set, one operand may be 4 bytes and the
// other 8; without it the widths must match.
void InlineAssembler::asm_check_two_operands(asm_operand& dst, asm_operand& src, bool mix) {
  first_four check{*this};
  check(dst);
  check(src);
  if (is_imm(dst) || (is_mem(dst) && is_mem(src))) codegen_fail(dst.value.coor, "invalid operands combination");
  bool dst_typed = !is_untyped(dst), src_typed = !is_untyped(src);
  if (!dst_typed && !src_typed) codegen_fail(dst.value.coor, "untyped arguments not allowed");
  // At most one of these two assignments runs, because a pair without any type was refused just
  // above.
  if (!dst_typed) set_size(dst, src.value.size);
  if (!src_typed) set_size(src, dst.value.size);
  uint32_t a = dst.value.size, b = src.value.size;
  auto ok = [](uint32_t n) { return n == 4 || n == 8; };
  if (a != b && !(mix && ok(a) && ok(b))) codegen_fail(src.value.coor, "operands sizes must be equal");
  if (!ok(a) || !ok(b)) codegen_fail(dst.value.coor, "invalid argument size");
}

// Writes at most one prefix for a pair of operands. If both name the same segment, a single prefix
// serves; if they differ, an error is reported and nothing is written. It must run before the
// opcode is emitted.
void InlineAssembler::asm_emit_segment_override(const asm_operand& a, const asm_operand& b) {
  if (a.seg != SEG_NONE && b.seg != SEG_NONE && a.seg != b.seg) {
    report_error(b.value.coor, "invalid segment override");
    return;
  }
  if (a.seg != SEG_NONE) put8(segment_prefix_byte(a.seg));
  else if (b.seg != SEG_NONE) put8(segment_prefix_byte(b.seg));
}

// ---- emission helpers ----------------------------------------------------------------

void InlineAssembler::put8(uint8_t b) {
  // Room is reserved before each write, with the source position passed along.
  g_.code.reserve(1, pos());
  g_.code.put8(b);
}

void InlineAssembler::put16(uint16_t v) {
  g_.code.reserve(2, pos());
  g_.code.put16(v);
}

void InlineAssembler::emit_segment_prefix(const asm_operand& op) {
  if (op.seg != SEG_NONE) put8(segment_prefix_byte(op.seg));
}

// Selects 16-bit operation by the 66h prefix. Bytes have opcodes of their own and 32 bits is the
// default, so neither needs it.
void InlineAssembler::emit_prefix16(const asm_operand& op) {
  if (op.value.size == 2) put8(x86::prefix_operand_size);
}

// `reg_field` fills the middle field of the ModRM byte: a register number for two-operand forms or
// a group digit for one-operand forms. Call it after the opcode and before any immediate.
void InlineAssembler::emit_rm(uint8_t reg_field, const asm_operand& op) {
  if (!is_mem(op) && !is_reg(op)) asm_require_register_memory(op, 0);
  if (is_reg(op)) {
    // A register is passed on as a copy with offset and index cleared, so that leftovers from the
    // parsed expression don't become a displacement or an index. The caller's operand stays
    // unchanged.
    ANST r = op.value;
    r.offs = 0;
    r.indx = no_reg;
    g_.emit.emit_modrm(reg_field, r);
  } else {
    g_.emit.emit_modrm(reg_field, op.value);
  }
}

// Reads two operands in source order, so the destination comes first. A third operand, if there is
// one, is left to the caller with its comma still current.
void InlineAssembler::parse_two(asm_operand& a, asm_operand& b) {
  asm_parse_expression(a);
  if (tok() != TK_COMMA) codegen_fail(pos(), "Syntax error: expected %s", token_name(TK_COMMA));
  next_token();
  asm_parse_expression(b);
}

// ---- dispatch -----------------------------------------------------------------------

void InlineAssembler::assemble_instruction(const asm_mnemonic& row) {
  uint32_t coor = pos();
  // The mnemonic is consumed here, so each encoder starts with the first operand as the current
  // token. An encoder reads its operands, checks them, then emits prefixes, opcode, ModRM and
  // immediate in that order.
  next_token();
  const uint8_t* d = row.data;
  switch (row.cls) {
    case C::data: enc_data(row); break;
    case C::alu: enc_alu(row); break;
    case C::unary: enc_unary(row); break;
    // Encoders called without the row serve classes with one mnemonic, so there is no table data
    // to tell apart.
    case C::interrupt: enc_int(); break;
    case C::mov: enc_mov(); break;
    // The fixed classes read no operands: their bytes come straight from the row.
    case C::fixed1: put8(d[0]); break;
    case C::fixed2: put8(d[0]); put8(d[1]); break;
    case C::fixed3: put8(d[0]); put8(d[1]); put8(d[2]); break;
    case C::shift: enc_shift(row); break;
    case C::prefetch: enc_prefetch(row); break;
    case C::double_shift: enc_shld(row); break;
    case C::inc_dec: enc_inc_dec(row); break;
    case C::far_pointer: enc_load_pointer(row); break;
    case C::in_out: enc_in_out(row); break;
    case C::push_pop: enc_push_pop(row); break;
    case C::jump: enc_jump(row); break;
    case C::xchg: enc_xchg(); break;
    case C::test: enc_test(); break;
    case C::ret: enc_ret(row); break;
    case C::move_extend: enc_movx(row); break;
    case C::exchange_add: enc_cmpxchg(row); break;
    case C::lea: enc_lea(); break;
    case C::bit_test: enc_bt(row); break;
    case C::enter: enc_enter(); break;
    case C::bound: enc_bound(); break;
    case C::arpl: enc_arpl(); break;
    case C::bswap: enc_bswap(); break;
    case C::reg_rm_0f: enc_lar(row); break;
    case C::descriptor: enc_system(row); break;
    case C::fpu_load_store: enc_fpu_load_store(row); break;
    case C::fpu_compare: enc_fcom(row); break;
    case C::fpu_integer: enc_fint(row); break;
    case C::fpu_arith: enc_farith(row); break;
    case C::fpu_arith_pop: enc_fpop(row); break;
    case C::fpu_unordered: enc_fucom(row); break;
    case C::fpu_exchange: enc_fxch(); break;
    case C::fpu_free: enc_ffree(); break;
    case C::fpu_environment: enc_fenv(row); break;
    case C::fpu_status_word: enc_fstsw(); break;
    case C::align: enc_align(); break;
    case C::setcc: enc_setcc(row); break;
    case C::mmx_move: enc_movd(row); break;
    case C::mmx: enc_mmx(row); break;
    case C::amd3dnow: enc_3dnow(row); break;
    // `C::prefix` has no case above, so a prefix row such as LOCK or REP must be handled before
    // this call; otherwise it ends in this assertion.
    default:
      (void)coor;
      codegen_assert_failed(__LINE__, stmt_asm_module);
  }
}

// ---- integer classes ------------------------------------------------------------------

// DB, DW, DD: comma-separated values; DB also takes strings.
void InlineAssembler::enc_data(const asm_mnemonic& row) {
  uint32_t size = row.data[0];
  EntryRef type = system_ref(size == 1 ? sys::BYTE : size == 2 ? sys::WORD : sys::DWORD);
  for (;;) {
    // A string of exactly one character is left to the expression parser as a value. Other lengths
    // are copied byte by byte, and an empty string adds nothing.
    if (size == 1 && tok() == TK_STRING && scan().str_len != 1) {
      uint32_t n = scan().str_len;
      g_.code.reserve(n, pos());
      // The characters are copied before `next_token`, which replaces the scanner's current token.
      for (uint32_t i = 0; i < n; ++i) g_.code.put8(static_cast<uint8_t>(scan().token_buffer[i]));
      next_token();
    } else {
      asm_operand v;
      asm_parse_expression(v);
      // A memory reference is accepted for its address: it becomes an immediate without registers,
      // keeping its offset and relocation. DD can therefore store the address of a variable.
      if (is_mem(v) || is_imm(v)) {
        v.value.tag = ASM_IMM;
        v.value.base = v.value.indx = no_reg;
      } else {
        report_error(v.value.coor, "invalid operand type");
        // A zero takes the place of the bad operand, so the rest of the list is still parsed and
        // checked.
        make_immediate(v, 0);
      }
      set_type(v, type);
      // Only a doubleword has room for a relocated address, so bytes and words must be absolute.
      // Their values are cut to the low bits: 300 in DB stores 44.
      if (size == 4) {
        g_.emit.emit_value_dword(v.value);
      } else {
        asm_require_absolute(v);
        if (size == 1) put8(static_cast<uint8_t>(v.value.offs));
        else put16(static_cast<uint16_t>(v.value.offs));
      }
    }
    if (tok() != TK_COMMA) break;
    next_token();
  }
}

void InlineAssembler::enc_alu(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  asm_check_two_operands2(dst, src);
  asm_emit_segment_override(dst, src);
  // A relocated immediate needs a 32-bit field. The test follows the operand check because that is
  // where the immediate gets its final width.
  if (is_imm(src) && src.value.reloc() && src.value.size != 4) {
    line_error(src.value.coor, "size of relative argument must be 4");
    return;
  }
  g_.emit.emit_binary_op(row.data[0], dst.value, src.value);
}

void InlineAssembler::enc_unary(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  // The first operand is already parsed when the comma shows that this is the two- or
  // three-operand IMUL, so it is handed over as the destination.
  if (row.data[0] == digit_imul && tok() == TK_COMMA) {
    enc_imul(op);
    return;
  }
  if (is_imm(op)) return line_error(op.value.coor, "immediate arg not allowed");
  asm_check_sized_operand(op);
  emit_segment_prefix(op);
  emit_prefix16(op);
  // The opcode says only byte or wider; the digit passed to `emit_rm` names the operation. `NEG
  // BX` becomes 66 F7 DB: prefix, wide group 3, then digit 3 with register 3.
  put8(op_group3[op.value.size != 1]);
  emit_rm(row.data[0], op);
}

// IMUL reg, r/m / IMUL reg, imm / IMUL reg, r/m, imm.
void InlineAssembler::enc_imul(asm_operand& dst) {
  // The comma that brought control here is still the current token.
  next_token();
  asm_operand src;
  asm_parse_expression(src);
  asm_check_two_operands2(dst, src);
  // These forms have no byte version and write their result to a register.
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "invalid operand size");
  asm_operand imm;
  bool three = false;
  if (tok() == TK_COMMA) {
    next_token();
    asm_parse_expression(imm);
    asm_require_immediate(imm);
    asm_require_absolute(imm);
    three = true;
  } else if (is_imm(src)) {
    // The CPU has no form with just a register and an immediate, so `IMUL EAX, 5` is encoded as
    // `IMUL EAX, EAX, 5`. The immediate must be saved before `src` is overwritten with the
    // destination.
    imm = src;
    src = dst;
    three = true;
  }
  if (!three) {
    emit_segment_prefix(src);
    emit_prefix16(dst);
    put8(escape_0f);
    put8(op_imul_rm);
    emit_rm(dst.value.base, src);
    return;
  }
  if (is_imm(src)) return line_error(src.value.coor, "immediate arg not allowed");
  emit_segment_prefix(src);
  emit_prefix16(dst);
  int32_t v = imm.value.offs;
  // The short form stores one byte that the CPU extends with its sign. `IMUL AX, BX, 5` gives 66
  // 6B C3 05, while a factor of 200 takes the long form.
  if (fits_signed_byte(v)) {
    put8(op_imul_imm8);
    emit_rm(dst.value.base, src);
    put8(static_cast<uint8_t>(v));
  } else {
    put8(op_imul_imm);
    emit_rm(dst.value.base, src);
    // The 66h prefix also shrinks the immediate of this opcode to two bytes. Writing four would
    // make the CPU read the rest as the next instruction.
    if (dst.value.size == 2) put16(static_cast<uint16_t>(v));
    else {
      g_.code.reserve(4, pos());
      g_.code.put32(static_cast<uint32_t>(v));
    }
  }
}

void InlineAssembler::enc_int() {
  int32_t n = asm_parse_constant();
  // INT 3 has a one-byte opcode of its own; other numbers take the general opcode and a byte
  // operand.
  if (n == 3) {
    put8(op_int3);
  } else {
    put8(op_int);
    put8(static_cast<uint8_t>(n));
  }
}

void InlineAssembler::enc_mov() {
  asm_operand dst, src;
  parse_two(dst, src);
  // Segment registers are handled before the general checks, which would refuse them.
  if (dst.value.tag == ASM_SEG) {
    if (dst.value.base == SEG_CS) return line_error(dst.value.coor, "CS register ont allowed there");
    asm_require_register_memory(src, 0);
    emit_segment_prefix(src);
    put8(op_mov_to_sreg);
    // The reg field needs the hardware number, which differs from the order of the register table:
    // DS is entry 2 there but number 3 in the encoding.
    emit_rm(hardware_segment[dst.value.base - SEG_CS], src);
    return;
  }
  if (src.value.tag == ASM_SEG) {
    asm_require_register_memory(dst, 0);
    emit_segment_prefix(dst);
    put8(op_mov_from_sreg);
    emit_rm(hardware_segment[src.value.base - SEG_CS], dst);
    return;
  }
  asm_emit_segment_override(dst, src);
  asm_check_two_operands2(dst, src);
  asm_check_relative_size(dst);
  asm_check_relative_size(src);
  if (is_imm(src) && src.value.reloc() && dst.value.size != 4) {
    // already reported by the size check
    line_failed_ = true;
    return;
  }
  g_.emit.emit_mov(dst.value, src.value);
}

void InlineAssembler::enc_shift(const asm_mnemonic& row) {
  asm_operand dst, count;
  parse_two(dst, count);
  if (is_imm(dst)) return line_error(dst.value.coor, "immediate arg not allowed");
  // Only the destination goes through the size check: the count is CL or a constant whatever the
  // destination's width, so the two must not be made equal.
  asm_check_sized_operand(dst);
  uint8_t w = dst.value.size == 1 ? 0 : 1;
  uint8_t digit = row.data[0];
  if (is_reg(count)) {
    if (count.value.base != 1) return line_error(count.value.coor, "CL register required");
    emit_segment_prefix(dst);
    emit_prefix16(dst);
    put8(op_shift_cl[w]);
    emit_rm(digit, dst);
    return;
  }
  asm_require_immediate(count);
  asm_require_absolute(count);
  emit_segment_prefix(dst);
  emit_prefix16(dst);
  // A count of 1 has an opcode without an immediate byte. `SHL EAX, 1` is D1 E0, while `SHL EAX,
  // 4` is C1 E0 04.
  if (count.value.offs == 1) {
    put8(op_shift_1[w]);
    emit_rm(digit, dst);
  } else {
    put8(op_shift_imm[w]);
    emit_rm(digit, dst);
    put8(static_cast<uint8_t>(count.value.offs));
  }
}

void InlineAssembler::enc_prefetch(const asm_mnemonic& row) {
  // The mnemonic is in the table regardless of the switch, so the refusal happens here, with the
  // message for an unknown instruction.
  if (!(compiler_switches.current & sw::AMD)) codegen_fail(g_.current_position, "unknown operation code");
  asm_operand op;
  asm_parse_expression(op);
  asm_require_memory3(op);
  asm_check_sized_operand(op);
  emit_segment_prefix(op);
  // No operand size prefix is written: the operand's width is checked but doesn't change the
  // encoding.
  put8(escape_0f);
  put8(op_prefetch);
  emit_rm(row.data[0], op);
}

void InlineAssembler::enc_shld(const asm_mnemonic& row) {
  asm_operand dst, src, count;
  parse_two(dst, src);
  asm_require_register_memory(dst, 0);
  // The source register's width selects 16 or 32 bits for the whole instruction, so
  // `emit_prefix16` is called with `src`, not `dst`.
  if (!is_reg(src) || (src.value.size != 2 && src.value.size != 4))
    return line_error(src.value.coor, "invalid operand size");
  if (tok() != TK_COMMA) codegen_fail(pos(), "Syntax error: expected %s", token_name(TK_COMMA));
  next_token();
  asm_parse_expression(count);
  bool immediate = is_imm(count);
  if (immediate) {
    asm_require_absolute(count);
  } else if (!is_reg(count) || count.value.size != 1 || count.value.base != 1) {
    return line_error(count.value.coor, "CL register required");
  }
  emit_segment_prefix(dst);
  emit_prefix16(src);
  put8(escape_0f);
  put8(row.data[immediate ? 0 : 1]);
  // The source goes in the reg field and the destination in r/m, so the destination may be memory.
  // An immediate count follows the ModRM bytes.
  emit_rm(src.value.base, dst);
  if (immediate) put8(static_cast<uint8_t>(count.value.offs));
}

void InlineAssembler::enc_inc_dec(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  if (is_imm(op)) return line_error(op.value.coor, "immediate arg not allowed");
  asm_check_sized_operand(op);
  emit_segment_prefix(op);
  emit_prefix16(op);
  // 16- and 32-bit registers have a one-byte form with the register number added: `INC ECX` is
  // 41h. Byte registers and memory use the group opcode below.
  if (is_reg(op) && op.value.size != 1) {
    put8(static_cast<uint8_t>(row.data[0] + op.value.base));
    return;
  }
  put8(op_inc_dec[op.value.size != 1]);
  emit_rm(row.data[1], op);
}

void InlineAssembler::enc_load_pointer(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "invalid operand size");
  // The source is a selector and offset pair, which can be loaded only from memory. The width of
  // the loaded offset comes from the destination register.
  asm_require_memory3(src);
  emit_segment_prefix(src);
  emit_prefix16(dst);
  if (row.data[0]) put8(row.data[0]);
  put8(row.data[1]);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_in_out(const asm_mnemonic& row) {
  bool in = row.data[0] == op_in_port;
  asm_operand a, b;
  parse_two(a, b);
  // IN names the accumulator first and OUT the port first. The references hide that difference
  // from the code below.
  asm_operand& acc = in ? a : b;
  asm_operand& port = in ? b : a;
  // Number 0 alone isn't enough, because wider registers are numbered from 0 as well; the size
  // limit keeps them out.
  if (!is_reg(acc) || acc.value.base != 0 || acc.value.size > 4)
    return line_error(acc.value.coor, "EAX, AX or AL register required");
  bool wide = acc.value.size != 1;
  if (is_reg(port) && port.value.size == 2 && port.value.base == 2) {
    emit_prefix16(acc);
    // The rows hold four opcodes: immediate port with byte or wide data, then DX port with byte or
    // wide data. `IN EAX, DX` uses entry 3, and `IN AL, 20` uses entry 0.
    put8(row.data[2 + wide]);
  } else if (is_imm(port)) {
    asm_require_absolute(port);
    emit_prefix16(acc);
    put8(row.data[wide]);
    put8(static_cast<uint8_t>(port.value.offs));
  } else {
    line_error(port.value.coor, "DX register or immediate value required");
  }
}

void InlineAssembler::enc_push_pop(const asm_mnemonic& row) {
  // `data[3]` is 1 for PUSH and 0 for POP.
  bool push = row.data[3] != 0;
  // One mnemonic may take several operands in a row, and each gives an instruction of its own,
  // until the line ends.
  do {
    asm_operand op;
    asm_parse_expression(op);
    if (op.value.tag == ASM_SEG) {
      if (op.value.base == SEG_CS && !push) report_error(op.value.coor, "CS register not allowed there");
      // The clamp keeps the index within the six entries, GS being the last.
      const segment_stack_op& s = segment_stack_ops[std::min<uint8_t>(op.value.base - SEG_CS, SEG_GS - SEG_CS)];
      if (s.escape) put8(s.escape);
      put8(push ? s.push : s.pop);
      // In a `do` loop, `continue` still evaluates the condition, so the end of the line is
      // noticed here too.
      continue;
    }
    // An operand without a type counts as 32 bits, the usual stack slot. A float stack operand is
    // left as it is and is refused by `asm_check_sized_operand`.
    if (is_untyped(op) && op.value.tag != ASM_ST) set_type(op, system_ref(sys::DWORD));
    if (op.value.size == 1) return line_error(op.value.coor, "invalid argument size");
    if (is_reg(op)) {
      emit_prefix16(op);
      put8(static_cast<uint8_t>(row.data[0] + op.value.base));
    } else if (is_imm(op)) {
      if (!push) return line_error(op.value.coor, "immediate value not allowed");
      if (op.value.size == 2) asm_require_absolute(op);
      emit_prefix16(op);
      // The short form needs a value known now. A relocated one gets its final value later, so it
      // takes the full field even if its offset is small.
      if (!op.value.reloc() && fits_signed_byte(op.value.offs)) {
        put8(op_push_imm8);
        put8(static_cast<uint8_t>(op.value.offs));
      } else {
        put8(op_push_imm);
        if (op.value.size == 2) put16(static_cast<uint16_t>(op.value.offs));
        else g_.emit.emit_value_dword(op.value);
      }
    } else {
      asm_check_sized_operand(op);
      emit_segment_prefix(op);
      emit_prefix16(op);
      put8(row.data[2]);
      emit_rm(row.data[1], op);
    }
  } while (!at_line_end());
}

void InlineAssembler::enc_jump(const asm_mnemonic& row) {
  uint8_t jrow = row.data[0];
  // JMP and CALL may also go to a routine or through a register or memory. The other jumps accept
  // labels alone.
  bool call_or_jmp = jrow == JR_JMP || jrow == JR_CALL;
  bool amp = false;
  // After `&` the name goes to `parse_identifier_operand` instead of the expression parser, unless
  // it turns out to be a label.
  if (tok() == TK_AMP) {
    amp = true;
    next_token();
  }
  if (tok() == TK_IDENT) {
    uint32_t coor = pos();
    std::string name(scan().ident, scan().ident_len);
    // Names starting with @ are labels local to the assembler code and skip the identifier lookup.
    // `@RESULT` is excepted and goes on to the ordinary paths.
    if (name[0] == '@' && name != "@RESULT") {
      g_.jumps.emit_jump(jrow, asm_local_label(name, coor));
      next_token();
      return;
    }
    if (lookup_identifier()) {
      const LastLookup ll = last_lookup();
      // A declared label counts only if its nesting level equals that of the current routine.
      // Label jumps go through `g_.jumps`, which gets the jump row rather than an opcode.
      if ((ll.img->u32(ll.offs + idf::FLAGS) & idf::F_LABEL) && ll.img->u8(ll.offs + idf::LEVEL) == routine_.level) {
        g_.jumps.emit_jump(jrow, ll.img->u32(ll.offs + idf::LABEL));
        next_token();
        return;
      }
    }
    if (!call_or_jmp) {
      report_error(coor, "label %s not defined in current block", name.c_str());
      next_token();
      return;
    }
  } else if (!call_or_jmp) {
    return line_error(pos(), "label required");
  }
  asm_operand op;
  if (amp) {
    // The position is set by hand because this path doesn't go through `asm_parse_expression`, and
    // later messages need it.
    op.value.coor = pos();
    parse_identifier_operand(op);
  } else {
    asm_parse_expression(op);
  }
  bool jmp = jrow == JR_JMP;
  // A direct call or jump to a routine uses the relative form. Its 32-bit field is written first,
  // and the fixup naming the target is added right after it.
  if (is_imm(op) && (op.value.flags & reloc_routine)) {
    CODEGEN_ASSERT(op.value.target.offset < (1u << 24), stmt_asm_module);
    put8(jmp ? op_jmp_rel : op_call_rel);
    g_.code.reserve(4, pos());
    g_.code.put32(static_cast<uint32_t>(op.value.offs));
    g_.code.add_fixup(3, op.value.target);
    return;
  }
  asm_require_register_memory(op, 0);
  uint32_t size = op.value.size;
  uint8_t digit;
  // A 2- or 4-byte operand holds a near target; 6 bytes hold an offset and a selector, so the far
  // digit is used. A CALL through a 4-byte variable has digit 2, through a 6-byte one digit 3.
  if (size == 4 || size == 2) digit = jmp ? digit_jmp : digit_call;
  else if (size == 6) digit = jmp ? digit_jmp_far : digit_call_far;
  else return line_error(op.value.coor, "invalid operand size");
  emit_segment_prefix(op);
  if (size == 2) put8(x86::prefix_operand_size);
  put8(op_grp5);
  emit_rm(digit, op);
}

void InlineAssembler::enc_xchg() {
  asm_operand a, b;
  parse_two(a, b);
  asm_emit_segment_override(a, b);
  asm_check_two_operands2(a, b);
  // The exchange works both ways, so the operands may be swapped freely. Afterwards `a` is a
  // register if either one was, and it is the accumulator if either was.
  if (!is_reg(a) || (is_reg(b) && b.value.base == 0)) std::swap(a, b);
  if (is_reg(a) && a.value.base == 0 && is_reg(b) && (a.value.size == 2 || a.value.size == 4)) {
    emit_prefix16(a);
    // The short form holds one register number and implies the accumulator. `XCHG ECX, EAX` is
    // swapped first and becomes 91h. Byte registers have no such form.
    put8(static_cast<uint8_t>(op_xchg_eax + b.value.base));
    return;
  }
  if (!is_reg(a)) asm_require_register_size(a, 0);
  if (is_imm(b)) return line_error(b.value.coor, "immediate arg not allowed");
  g_.emit.emit_op_modrm(op_xchg_rm, a.value.base, b.value);
}

void InlineAssembler::enc_test() {
  asm_operand a, b;
  parse_two(a, b);
  asm_emit_segment_override(a, b);
  asm_check_two_operands2(a, b);
  uint32_t size = a.value.size;
  if (is_imm(b)) {
    emit_prefix16(a);
    // The accumulator form has no ModRM byte: `TEST AL, 1` is A8 01. Other operands use group 3,
    // with the digit of TEST in the reg field.
    if (is_reg(a) && a.value.base == 0) {
      put8(op_test_acc[size != 1]);
    } else {
      put8(op_group3[size != 1]);
      emit_rm(digit_test, a);
    }
    if (b.value.size == 4) g_.emit.emit_value_dword(b.value);
    else {
      asm_require_absolute(b);
      if (size == 1) put8(static_cast<uint8_t>(b.value.offs));
      else put16(static_cast<uint16_t>(b.value.offs));
    }
    return;
  }
  // TEST changes neither operand, so their order is free, and swapping puts a register where the
  // encoding needs one.
  if (!is_reg(a)) std::swap(a, b);
  asm_require_register_size(a, 0);
  g_.emit.emit_op_modrm(op_test_rm, a.value.base, b.value);
}

void InlineAssembler::enc_ret(const asm_mnemonic& row) {
  // A plain RET removes the routine's own parameters. A number after it replaces that count: `RET
  // 8` gives C2 08 00, and `RET 0` gives the form without a count even if the routine has
  // parameters.
  uint32_t count = routine_.param_bytes;
  if (tok() == TK_INT) {
    count = static_cast<uint32_t>(scan().int_value);
    next_token();
  }
  if (count == 0) {
    put8(row.data[1]);
  } else {
    put8(row.data[0]);
    put16(static_cast<uint16_t>(count));
  }
}

void InlineAssembler::enc_movx(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (is_imm(src)) return line_error(src.value.coor, "immediate arg not allowed");
  asm_check_sized_operand(src);
  // A destination that isn't a register gets width 0, so it fails the test of allowed pairs
  // without a separate check.
  uint32_t ds = is_reg(dst) ? dst.value.size : 0, ss = src.value.size;
  // The destination must be wider than the source: byte to word, byte to doubleword or word to
  // doubleword.
  bool ok = (ds == 2 && ss == 1) || (ds == 4 && (ss == 1 || ss == 2));
  if (!ok) return line_error(dst.value.coor, "invalid operand size");
  emit_segment_prefix(src);
  emit_prefix16(dst);
  put8(escape_0f);
  // The opcode follows the source width and the prefix follows the destination, so `MOVZX EAX, CX`
  // is 0F B7 C1 without a prefix.
  put8(row.data[ss == 2]);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_cmpxchg(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (is_imm(dst)) return line_error(dst.value.coor, "immediate arg not allowed");
  asm_require_register_size(src, 0);
  asm_emit_segment_override(dst, src);
  asm_check_two_operands2(dst, src);
  uint32_t size = dst.value.size;
  if (size == 2) put8(x86::prefix_operand_size);
  put8(escape_0f);
  put8(row.data[size != 1]);
  // The source register goes in the reg field, leaving r/m for the destination, which may be
  // memory.
  emit_rm(src.value.base, dst);
}

void InlineAssembler::enc_lea() {
  asm_operand dst, src;
  parse_two(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "invalid operand size");
  if (is_imm(src)) return line_error(src.value.coor, "immediate arg not allowed");
  // Only the address is used, never the contents, so the size of the memory operand isn't checked
  // against the register.
  asm_require_memory3(src);
  emit_segment_prefix(src);
  emit_prefix16(dst);
  put8(op_lea);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_bt(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (is_imm(dst)) return line_error(dst.value.coor, "immediate arg not allowed");
  bool reg_src = is_reg(src);
  // An untyped memory operand takes the type of the bit index register. This must happen before
  // the size check, which refuses untyped operands.
  if (reg_src && (src.value.size == 2 || src.value.size == 4) && is_untyped(dst)) set_type(dst, src.type);
  asm_check_sized_operand(dst);
  if (dst.value.size == 1) return line_error(dst.value.coor, "invalid operand size");
  uint8_t digit = row.data[0];
  if (reg_src) {
    if (src.value.size != 2 && src.value.size != 4) return line_error(src.value.coor, "invalid register size");
    // The index register's width becomes that of the operation, so the prefix below can be derived
    // from `dst`.
    set_size(dst, src.value.size);
    emit_segment_prefix(dst);
    emit_prefix16(dst);
    put8(escape_0f);
    put8(row.data[1]);
    emit_rm(src.value.base, dst);
  } else if (is_imm(src)) {
    asm_require_absolute(src);
    emit_segment_prefix(dst);
    emit_prefix16(dst);
    put8(escape_0f);
    put8(op_bt_imm);
    // In the immediate form the digit selects among BT, BTS, BTR and BTC, and the bit number
    // follows as one byte.
    emit_rm(digit, dst);
    put8(static_cast<uint8_t>(src.value.offs));
  } else {
    line_error(src.value.coor, "required imm. value or register");
  }
}

void InlineAssembler::enc_enter() {
  int32_t frame = asm_parse_constant();
  if (tok() != TK_COMMA) codegen_fail(pos(), "Syntax error: expected %s", token_name(TK_COMMA));
  next_token();
  int32_t level = asm_parse_constant();
  // The frame size is stored as a word and the nesting level as a byte, in source order: `ENTER
  // 16, 0` gives C8 10 00 00.
  put8(op_enter);
  put16(static_cast<uint16_t>(frame));
  put8(static_cast<uint8_t>(level));
}

void InlineAssembler::enc_bound() {
  asm_operand dst, src;
  parse_two(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "byte register not allowed");
  // The two limits are read from memory, so there is no register form.
  asm_require_memory3(src);
  emit_segment_prefix(src);
  emit_prefix16(dst);
  put8(op_bound);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_arpl() {
  asm_operand dst, src;
  parse_two(dst, src);
  asm_require_memory3(dst);
  // ARPL works on 16-bit selectors in any case, so no operand size prefix is written for the word
  // register.
  asm_require_register_size(src, 2);
  emit_segment_prefix(dst);
  put8(op_arpl);
  emit_rm(src.value.base, dst);
}

void InlineAssembler::enc_bswap() {
  asm_operand op;
  asm_parse_expression(op);
  asm_require_register_size(op, 4);
  put8(escape_0f);
  // The register number is part of the opcode, so no ModRM byte follows.
  put8(static_cast<uint8_t>(op_bswap + op.value.base));
}

void InlineAssembler::enc_lar(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_two(dst, src);
  if (!is_reg(dst) || (dst.value.size != 2 && dst.value.size != 4))
    return line_error(dst.value.coor, "byte register not allowed");
  asm_require_register_memory(src, 0);
  emit_segment_prefix(src);
  // The destination register sets the operand size; the source's own size plays no part in the
  // encoding.
  emit_prefix16(dst);
  put8(escape_0f);
  put8(row.data[0]);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_system(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  // Table register instructions need memory. The others also take a register, which must be 16
  // bits wide. No operand size prefix is written for either kind.
  if (row.data[2]) asm_require_memory3(op);
  else asm_require_register_memory(op, 2);
  emit_segment_prefix(op);
  put8(escape_0f);
  put8(row.data[1]);
  emit_rm(row.data[0], op);
}

void InlineAssembler::enc_align() {
  uint32_t coor = pos();
  // Anything but an integer token counts as 0, which is not an allowed alignment, so it ends in
  // the error below. Only 1, 2 and 4 are accepted.
  uint64_t n = tok() == TK_INT ? scan().int_value : 0;
  if (tok() == TK_INT && (n == 1 || n == 2 || n == 4)) {
    next_token();
    // The padding is requested from `g_.jumps`, the same object that receives the label jumps of
    // `enc_jump`, instead of being written here as bytes.
    g_.jumps.emit_align(static_cast<uint32_t>(n));
    return;
  }
  line_error(coor, "Invalid alignment");
}

void InlineAssembler::enc_setcc(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  // The result is one byte, so a register must be 8 bits wide.
  asm_require_register_memory(op, 1);
  emit_segment_prefix(op);
  put8(escape_0f);
  put8(row.data[0]);
  // SETcc has one operand and no group digit, so the reg field is set to 0.
  emit_rm(0, op);
}

}  // namespace orvpc
