// Inline assembler: x87 FPU, MMX and 3DNow! encoders.
#include <cstring>

#include "codegen_error.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "frontend/scanner.h"
#include "inline_asm.h"

namespace orvpc {

namespace {

// Encodes x87, MMX and 3DNow! instructions of an inline assembler statement into machine code
// bytes. An encoder reads its operands from the scanner, checks them, and only then emits, in the
// order the processor needs: segment prefix, escape, opcode or ModRM. Most x87 encoders find their
// opcodes by mnemonic name in a table built at compile time, while the MMX and 3DNow! encoders
// take opcode bytes from the data of the mnemonic row. Operands are told apart by tag and, for MMX
// registers, by a size of 8.
bool is_st(const asm_operand& op) { return op.value.tag == ASM_ST; }
bool is_mem(const asm_operand& op) { return op.value.tag == ASM_MEM; }
bool is_imm(const asm_operand& op) { return op.value.tag == ASM_IMM; }
bool is_mmx(const asm_operand& op) { return op.value.tag == ASM_REG && op.value.size == 8; }

using x86::FpuOpcode;

constexpr uint8_t escape_0f = x86::two_byte_escape;

// The x87 forms of a mnemonic, taken from the shared tables by its name
// (escape 0: no such form).
struct fpu_forms {
  const char* name;
  FpuOpcode st;      // ST(i); "ST, ST(i)" where both orders exist
  FpuOpcode st_rev;  // "ST(i), ST"
  FpuOpcode m0, m2, m4, m8, m10;  // memory by operand size (0: no size keyword)
};

consteval fpu_forms forms_of(const char* name) {
  FpuOpcode st = x86::find_fpu_register_opcode(name, true);
  FpuOpcode st_rev = x86::find_fpu_register_opcode(name, false);
  // A mnemonic that exists only as "ST(i), ST" gets that form in st too, so encoders with a single
  // register form can read st without caring about operand order.
  if (!st.escape) st = st_rev;
  return {name,
          st,
          st_rev,
          x86::find_fpu_memory_opcode(name, 0),
          x86::find_fpu_memory_opcode(name, 2),
          x86::find_fpu_memory_opcode(name, 4),
          x86::find_fpu_memory_opcode(name, 8),
          x86::find_fpu_memory_opcode(name, 10)};
}

// The rows whose encoders look their forms up by the row's name.
constexpr fpu_forms fpu_table[] = {
    forms_of("FLD"),    forms_of("FILD"),   forms_of("FBLD"),   forms_of("FST"),    forms_of("FSTP"),
    forms_of("FIST"),   forms_of("FISTP"),  forms_of("FBSTP"),  forms_of("FCOM"),   forms_of("FCOMP"),
    forms_of("FIADD"),  forms_of("FIMUL"),  forms_of("FICOM"),  forms_of("FICOMP"), forms_of("FISUB"),
    forms_of("FISUBR"), forms_of("FIDIV"),  forms_of("FIDIVR"), forms_of("FADD"),   forms_of("FMUL"),
    forms_of("FSUB"),   forms_of("FSUBR"),  forms_of("FDIV"),   forms_of("FDIVR"),  forms_of("FADDP"),
    forms_of("FMULP"),  forms_of("FSUBP"),  forms_of("FSUBRP"), forms_of("FDIVP"),  forms_of("FDIVRP"),
    forms_of("FUCOM"),  forms_of("FUCOMP"), forms_of("FLDENV"), forms_of("FSTENV"), forms_of("FSAVE"),
    forms_of("FRSTOR"), forms_of("FLDCW"),  forms_of("FSTCW"),
};

// Linear search by text, not by pointer. A row whose encoder calls this must have its name in
// fpu_table, otherwise assembling that mnemonic ends in the assertion.
const fpu_forms& forms_of(const asm_mnemonic& row) {
  for (const fpu_forms& f : fpu_table)
    if (std::strcmp(f.name, row.name) == 0) return f;
  codegen_assert_failed(__LINE__, stmt_asm_module);
}

// Without an operand the arithmetic rows pop: the DE form of the D8 form's
// reg field with ST(1) (FSUB gives DE E1, FSUBRP ST(1), ST in the listing).
constexpr uint8_t pop_escape = x86::fpu_register_opcode("FADDP").escape;
constexpr x86::FpuFixedForm fstsw_ax = x86::fpu_fixed_opcode("FNSTSW AX");

// ModRM of a register form with ST(i).
uint8_t st_modrm(FpuOpcode f, uint8_t i) { return x86::modrm_byte(3, f.digit, i); }

// Looks at the current token without consuming it. END counts as the end of the line because the
// last instruction of a block may stand without a semicolon; otherwise it would be parsed as an
// operand.
bool line_has_operand() {
  uint8_t k = scan().kind;
  if (k == TK_SEMI || k == TK_EOF) return false;
  return !(k == TK_IDENT && scan().ident_len == 3 && scan().ident[0] == 'E' && scan().ident[1] == 'N' &&
           scan().ident[2] == 'D');
}

}  // namespace

void InlineAssembler::enc_fpu_load_store(const asm_mnemonic& row) {
  const fpu_forms& r = forms_of(row);
  asm_operand op;
  asm_parse_expression(op);
  // A register operand for a mnemonic without a register form falls through to the memory check
  // below.
  if (is_st(op) && r.st.escape) {
    put8(r.st.escape);
    put8(st_modrm(r.st, op.value.base));
    return;
  }
  asm_require_memory3(op);
  asm_check_rm_operand(op);
  // Escape 0 stands for both an unknown size and a size this mnemonic lacks, so one test after the
  // switch rejects either before a byte is written.
  FpuOpcode f{0, 0};
  switch (op.value.size) {
    case 2: f = r.m2; break;
    case 4: f = r.m4; break;
    case 8: f = r.m8; break;
    case 10: f = r.m10.escape ? r.m10 : r.m0; break;  // FBLD is listed without size keyword
    default: break;
  }
  if (!f.escape) return line_error(op.value.coor, "invalid value size");
  emit_segment_prefix(op);
  put8(f.escape);
  // The digit fills the reg field of ModRM, where it selects the operation within the escape byte.
  emit_rm(f.digit, op);
}

void InlineAssembler::enc_fcom(const asm_mnemonic& row) {
  const fpu_forms& r = forms_of(row);
  // The bare form compares with ST(1): FCOM has digit 2, so the bytes are D8 D1.
  if (!line_has_operand()) {
    put8(r.st.escape);
    put8(st_modrm(r.st, 1));
    return;
  }
  asm_operand op;
  asm_parse_expression(op);
  if (is_st(op)) {
    put8(r.st.escape);
    put8(st_modrm(r.st, op.value.base));
    return;
  }
  asm_require_memory3(op);
  asm_check_rm_operand(op);
  uint32_t size = op.value.size;
  // Only single and double operands have a form here; an operand of unknown size is refused rather
  // than given a default.
  if (size != 4 && size != 8) return line_error(op.value.coor, "invalid value size");
  emit_segment_prefix(op);
  FpuOpcode m = size == 4 ? r.m4 : r.m8;
  put8(m.escape);
  emit_rm(m.digit, op);
}

void InlineAssembler::enc_fint(const asm_mnemonic& row) {
  const fpu_forms& r = forms_of(row);
  asm_operand op;
  asm_parse_expression(op);
  asm_require_memory3(op);
  asm_check_rm_operand(op);
  uint32_t size = op.value.size;
  // Integer operands are words or dwords; m2 and m4 carry different escape bytes, so the size must
  // be known.
  if (size != 2 && size != 4) return line_error(op.value.coor, "invalid value size");
  emit_segment_prefix(op);
  FpuOpcode m = size == 2 ? r.m2 : r.m4;
  put8(m.escape);
  emit_rm(m.digit, op);
}

// FADD, FMUL, FSUB, FSUBR, FDIV, FDIVR: "ST, ST(j)" (D8), "ST(i), ST" (DC)
// or memory.
void InlineAssembler::enc_farith(const asm_mnemonic& row) {
  const fpu_forms& r = forms_of(row);
  if (!line_has_operand()) {
    put8(pop_escape);
    put8(st_modrm(r.st, 1));
    return;
  }
  asm_operand a;
  asm_parse_expression(a);
  if (is_mem(a)) {
    asm_check_rm_operand(a);
    uint32_t size = a.value.size;
    if (size != 4 && size != 8) return line_error(a.value.coor, "invalid value size");
    emit_segment_prefix(a);
    FpuOpcode m = size == 4 ? r.m4 : r.m8;
    put8(m.escape);
    emit_rm(m.digit, a);
    return;
  }
  asm_require_st_i(a);
  // With one operand j stays 0, so FADD ST(2) is encoded like FADD ST(2), ST, giving DC C2.
  uint8_t j = 0;
  if (scan().kind == TK_COMMA) {
    next_token();
    asm_operand b;
    asm_parse_expression(b);
    asm_require_st_i(b);
    j = b.value.base;
  }
  uint8_t i = a.value.base;
  // Tested first, so "ST, ST" takes the DC form as well. The digit must come from st_rev, since it
  // can differ between the two orders: FSUB ST(2), ST is DC EA, but FSUB ST, ST(2) is D8 E2.
  if (j == 0) {
    put8(r.st_rev.escape);
    put8(st_modrm(r.st_rev, i));
  } else if (i == 0) {
    put8(r.st.escape);
    put8(st_modrm(r.st, j));
  } else {
    line_error(a.value.coor, "one of operands must be ST(0)");
  }
}

void InlineAssembler::enc_fpop(const asm_mnemonic& row) {
  const fpu_forms& r = forms_of(row);
  // The result goes to ST(1), which becomes the new top after the pop: FADDP alone gives DE C1.
  if (!line_has_operand()) {
    put8(r.st.escape);
    put8(st_modrm(r.st, 1));
    return;
  }
  asm_operand a;
  asm_parse_expression(a);
  asm_require_st_i(a);
  // The second operand may be left out. It adds nothing to the encoding, because the source of a
  // popping form is fixed as ST(0).
  if (scan().kind == TK_COMMA) {
    next_token();
    asm_operand b;
    asm_parse_expression(b);
    asm_require_st0(b);
  }
  put8(r.st.escape);
  put8(st_modrm(r.st, a.value.base));
}

// One optional ST(i) operand, ST(1) when the line has none.
void InlineAssembler::enc_fpu_st_i(FpuOpcode form) {
  uint8_t i = 1;
  if (line_has_operand()) {
    asm_operand a;
    asm_parse_expression(a);
    asm_require_st_i(a);
    i = a.value.base;
  }
  put8(form.escape);
  put8(st_modrm(form, i));
}

void InlineAssembler::enc_fucom(const asm_mnemonic& row) { enc_fpu_st_i(forms_of(row).st); }

// Without an operand this swaps with ST(1), giving D9 C9.
void InlineAssembler::enc_fxch() { enc_fpu_st_i(x86::fpu_register_opcode("FXCH")); }

// Unlike FXCH, the register has to be written out; there is no ST(1) default. FFREE ST(3) gives DD
// C3.
void InlineAssembler::enc_ffree() {
  asm_operand a;
  asm_parse_expression(a);
  asm_require_st_i(a);
  constexpr FpuOpcode ffree = x86::fpu_register_opcode("FFREE");
  put8(ffree.escape);
  put8(st_modrm(ffree, a.value.base));
}

void InlineAssembler::enc_fenv(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  asm_require_memory3(op);
  emit_segment_prefix(op);
  // These forms are listed without a size keyword, so the size of the operand plays no part in
  // choosing the opcode.
  FpuOpcode m = forms_of(row).m0;
  put8(m.escape);
  emit_rm(m.digit, op);
}

void InlineAssembler::enc_fstsw() {
  asm_operand op;
  asm_parse_expression(op);
  // Register number 0 with size 2 is AX, the one register that can receive the status word; it has
  // a fixed two-byte encoding with no operand field.
  if (op.value.tag == ASM_REG && op.value.base == 0 && op.value.size == 2) {
    put8(fstsw_ax.escape);
    put8(fstsw_ax.second);
    return;
  }
  asm_require_memory3(op);
  emit_segment_prefix(op);
  constexpr FpuOpcode m = x86::fpu_memory_opcode("FSTSW", 0);
  put8(m.escape);
  emit_rm(m.digit, op);
}

void InlineAssembler::enc_movd(const asm_mnemonic& row) {
  if (!(compiler_switches.current & sw::MMX)) codegen_fail(g_.current_position, "unknown operation code");
  // One encoder serves both the 4-byte and the 8-byte move. The row's load opcode tells them
  // apart: data[0] loads an MMX register, data[1] stores from one.
  bool movd = row.data[0] == x86::two_byte_opcode("MOVD", x86::Form::movd_Pq_Ed);
  asm_operand dst, src;
  parse_two(dst, src);
  asm_check_two_operands(dst, src, movd);
  uint32_t want = movd ? 4 : 8;
  // The load direction is tried first, so a move between two MMX registers uses data[0].
  if (is_mmx(dst)) {
    if (!is_mem(src) && !(src.value.tag == ASM_REG && src.value.size == want))
      asm_require_register_memory(src, want);
    emit_segment_prefix(src);
    put8(escape_0f);
    put8(row.data[0]);
    emit_rm(dst.value.base, src);
    return;
  }
  if (!is_mmx(src)) asm_require_register_size(src, 8);
  if (!is_mem(dst) && !(dst.value.tag == ASM_REG && dst.value.size == want))
    asm_require_register_memory(dst, want);
  emit_segment_prefix(dst);
  put8(escape_0f);
  put8(row.data[1]);
  // In a store the roles swap: the MMX source goes in the reg field and the destination in r/m.
  // MOVD EAX, MM1 therefore ends in ModRM C8.
  emit_rm(src.value.base, dst);
}

// Two operands of an instruction of the given extension, the first an MMX register.
void InlineAssembler::parse_mmx_operands(uint32_t feature, asm_operand& dst, asm_operand& src) {
  // The switch is tested before parsing, so with the extension off the mnemonic is reported as
  // unknown whatever its operands are.
  if (!(compiler_switches.current & feature)) codegen_fail(g_.current_position, "unknown operation code");
  parse_two(dst, src);
  if (!is_mmx(dst)) asm_require_register_size(dst, 8);
}

void InlineAssembler::enc_mmx(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_mmx_operands(sw::MMX, dst, src);
  if (is_imm(src)) {
    // A zero data[1] marks a row without an immediate form. Where there is one, data[2] is the
    // digit and the register moves to r/m: PSLLW MM1, 4 gives 0F 71 F1 04.
    if (!row.data[1]) return line_error(src.value.coor, "immediate operand not allowed there");
    asm_require_absolute(src);
    put8(escape_0f);
    put8(row.data[1]);
    put8(x86::modrm_byte(3, row.data[2], dst.value.base));
    put8(static_cast<uint8_t>(src.value.offs));
    return;
  }
  asm_check_two_operands(dst, src, false);
  asm_emit_segment_override(dst, src);
  put8(escape_0f);
  put8(row.data[0]);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_3dnow(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_mmx_operands(sw::AMD, dst, src);
  if (is_imm(src)) return line_error(src.value.coor, "immediate operand not allowed there");
  asm_check_two_operands(dst, src, false);
  asm_emit_segment_override(dst, src);
  put8(escape_0f);
  put8(x86::two_byte_group_opcode(x86::Form::amd3dnow));
  emit_rm(dst.value.base, src);
  // The byte that selects the 3DNow! operation comes last, after ModRM and any displacement, so it
  // must be written after emit_rm. PFADD MM0, MM1 gives 0F 0F C1 9E.
  put8(row.data[0]);
}

}  // namespace orvpc
