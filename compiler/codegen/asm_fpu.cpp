// Inline assembler: x87 FPU, MMX and 3DNow! encoders.
#include "codegen_error.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "frontend/scanner.h"
#include "inline_asm.h"

namespace orvpc {

namespace {

bool is_st(const asm_operand& op) { return op.value.tag == ASM_ST; }
bool is_mem(const asm_operand& op) { return op.value.tag == ASM_MEM; }
bool is_imm(const asm_operand& op) { return op.value.tag == ASM_IMM; }
bool is_mmx(const asm_operand& op) { return op.value.tag == ASM_REG && op.value.size == 8; }

struct fpu_form {
  uint8_t escape = 0;  // 0: no such form
  uint8_t digit = 0;
};

// Memory forms of the loads and stores by class and operand size 2, 4, 8, 10.
struct load_store_row {
  uint8_t cls;
  uint8_t st_escape, st_base;  // ST(i) form: escape, base opcode (0: none)
  fpu_form m2, m4, m8, m10;
};

constexpr load_store_row load_store_rows[] = {
    {31, 0xD9, 0xC0, {}, {0xD9, 0}, {0xDD, 0}, {0xDB, 5}},  // FLD
    {32, 0, 0, {0xDF, 0}, {0xDB, 0}, {0xDF, 5}, {}},        // FILD
    {33, 0, 0, {}, {}, {}, {0xDF, 4}},                      // FBLD
    {34, 0xDD, 0xD0, {}, {0xD9, 2}, {0xDD, 2}, {}},         // FST
    {35, 0xDD, 0xD8, {}, {0xD9, 3}, {0xDD, 3}, {0xDB, 7}},  // FSTP
    {36, 0, 0, {0xDF, 2}, {0xDB, 2}, {}, {}},               // FIST
    {38, 0, 0, {0xDF, 3}, {0xDB, 3}, {0xDF, 7}, {}},        // FISTP
    {39, 0, 0, {}, {}, {}, {0xDF, 6}},                      // FBSTP
};

bool line_has_operand() {
  uint8_t k = scan().kind;
  if (k == TK_SEMI || k == TK_EOF) return false;
  return !(k == TK_IDENT && scan().ident_len == 3 && scan().ident[0] == 'E' && scan().ident[1] == 'N' &&
           scan().ident[2] == 'D');
}

}  // namespace

void InlineAssembler::enc_fpu_load_store(const asm_mnemonic& row) {
  const load_store_row* r = nullptr;
  for (const load_store_row& x : load_store_rows)
    if (x.cls == row.cls) r = &x;
  CODEGEN_ASSERT(r != nullptr, stmt_asm_module);
  asm_operand op;
  asm_parse_expression(op);
  if (is_st(op) && r->st_escape) {
    put8(r->st_escape);
    put8(static_cast<uint8_t>(r->st_base + op.value.base));
    return;
  }
  asm_require_memory3(op);
  asm_check_rm_operand(op);
  fpu_form f;
  switch (op.value.size) {
    case 2: f = r->m2; break;
    case 4: f = r->m4; break;
    case 8: f = r->m8; break;
    case 10: f = r->m10; break;
    default: break;
  }
  if (!f.escape) return line_error(op.value.coor, "invalid value size");
  emit_segment_prefix(op);
  put8(f.escape);
  emit_rm(f.digit, op);
}

void InlineAssembler::enc_fcom(const asm_mnemonic& row) {
  uint8_t digit = row.data[0];
  if (!line_has_operand()) {
    put8(0xD8);
    put8(static_cast<uint8_t>(0xD1 + 8 * digit));
    return;
  }
  asm_operand op;
  asm_parse_expression(op);
  if (is_st(op)) {
    put8(0xD8);
    put8(static_cast<uint8_t>(0xD0 + 8 * digit + op.value.base));
    return;
  }
  asm_require_memory3(op);
  asm_check_rm_operand(op);
  uint32_t size = op.value.size;
  if (size != 4 && size != 8) return line_error(op.value.coor, "invalid value size");
  emit_segment_prefix(op);
  put8(size == 4 ? 0xD8 : 0xDC);
  emit_rm(static_cast<uint8_t>(2 + digit), op);
}

void InlineAssembler::enc_fint(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  asm_require_memory3(op);
  asm_check_rm_operand(op);
  uint32_t size = op.value.size;
  if (size != 2 && size != 4) return line_error(op.value.coor, "invalid value size");
  emit_segment_prefix(op);
  put8(size == 2 ? 0xDE : 0xDA);
  emit_rm(row.data[0], op);
}

// FADD, FMUL, FSUB, FSUBR, FDIV, FDIVR: data reversal mask, register opcode,
// memory digit, pop-form opcode.
void InlineAssembler::enc_farith(const asm_mnemonic& row) {
  const uint8_t* d = row.data;
  if (!line_has_operand()) {
    put8(0xDE);
    put8(static_cast<uint8_t>(d[3] + 1));
    return;
  }
  asm_operand a;
  asm_parse_expression(a);
  if (is_mem(a)) {
    asm_check_rm_operand(a);
    uint32_t size = a.value.size;
    if (size != 4 && size != 8) return line_error(a.value.coor, "invalid value size");
    emit_segment_prefix(a);
    put8(size == 4 ? 0xD8 : 0xDC);
    emit_rm(d[2], a);
    return;
  }
  asm_require_st_i(a);
  uint8_t j = 0;
  if (scan().kind == TK_COMMA) {
    next_token();
    asm_operand b;
    asm_parse_expression(b);
    asm_require_st_i(b);
    j = b.value.base;
  }
  uint8_t i = a.value.base;
  if (j == 0) {
    put8(0xDC);
    put8(static_cast<uint8_t>((d[1] ^ d[0]) + i));
  } else if (i == 0) {
    put8(0xD8);
    put8(static_cast<uint8_t>(d[1] + j));
  } else {
    line_error(a.value.coor, "one of operands must be ST(0)");
  }
}

void InlineAssembler::enc_fpop(const asm_mnemonic& row) {
  uint8_t op = row.data[0];
  if (!line_has_operand()) {
    put8(0xDE);
    put8(static_cast<uint8_t>(op + 1));
    return;
  }
  asm_operand a;
  asm_parse_expression(a);
  asm_require_st_i(a);
  if (scan().kind == TK_COMMA) {
    next_token();
    asm_operand b;
    asm_parse_expression(b);
    asm_require_st0(b);
  }
  put8(0xDE);
  put8(static_cast<uint8_t>(op + a.value.base));
}

// One optional ST(i) operand, ST(1) when the line has none.
void InlineAssembler::enc_fpu_st_i(uint8_t escape, uint8_t base) {
  uint8_t i = 1;
  if (line_has_operand()) {
    asm_operand a;
    asm_parse_expression(a);
    asm_require_st_i(a);
    i = a.value.base;
  }
  put8(escape);
  put8(static_cast<uint8_t>(base + i));
}

void InlineAssembler::enc_fucom(const asm_mnemonic& row) { enc_fpu_st_i(0xDD, row.data[0]); }

void InlineAssembler::enc_fxch() { enc_fpu_st_i(0xD9, 0xC8); }

void InlineAssembler::enc_ffree() {
  asm_operand a;
  asm_parse_expression(a);
  asm_require_st_i(a);
  put8(0xDD);
  put8(static_cast<uint8_t>(0xC0 + a.value.base));
}

void InlineAssembler::enc_fenv(const asm_mnemonic& row) {
  asm_operand op;
  asm_parse_expression(op);
  asm_require_memory3(op);
  emit_segment_prefix(op);
  put8(row.data[0]);
  emit_rm(row.data[1], op);
}

void InlineAssembler::enc_fstsw() {
  asm_operand op;
  asm_parse_expression(op);
  if (op.value.tag == ASM_REG && op.value.base == 0 && op.value.size == 2) {
    put8(0xDF);
    put8(0xE0);
    return;
  }
  asm_require_memory3(op);
  emit_segment_prefix(op);
  put8(0xDD);
  emit_rm(7, op);
}

void InlineAssembler::enc_movd(const asm_mnemonic& row) {
  if (!(compiler_switches.current & sw::MMX)) codegen_fail(g_.current_position, "unknown operation code");
  bool movd = row.data[0] == 0x6E;
  asm_operand dst, src;
  parse_two(dst, src);
  asm_check_two_operands(dst, src, movd);
  uint32_t want = movd ? 4 : 8;
  if (is_mmx(dst)) {
    if (!is_mem(src) && !(src.value.tag == ASM_REG && src.value.size == want))
      asm_require_register_memory(src, want);
    emit_segment_prefix(src);
    put8(0x0F);
    put8(row.data[0]);
    emit_rm(dst.value.base, src);
    return;
  }
  if (!is_mmx(src)) asm_require_register_size(src, 8);
  if (!is_mem(dst) && !(dst.value.tag == ASM_REG && dst.value.size == want))
    asm_require_register_memory(dst, want);
  emit_segment_prefix(dst);
  put8(0x0F);
  put8(static_cast<uint8_t>(row.data[0] + 0x10));
  emit_rm(src.value.base, dst);
}

// Two operands of an instruction of the given extension, the first an MMX register.
void InlineAssembler::parse_mmx_operands(uint32_t feature, asm_operand& dst, asm_operand& src) {
  if (!(compiler_switches.current & feature)) codegen_fail(g_.current_position, "unknown operation code");
  parse_two(dst, src);
  if (!is_mmx(dst)) asm_require_register_size(dst, 8);
}

void InlineAssembler::enc_mmx(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_mmx_operands(sw::MMX, dst, src);
  if (is_imm(src)) {
    if (!row.data[1]) return line_error(src.value.coor, "immediate operand not allowed there");
    asm_require_absolute(src);
    put8(0x0F);
    put8(row.data[1]);
    put8(static_cast<uint8_t>(0xC0 + 8 * row.data[2] + dst.value.base));
    put8(static_cast<uint8_t>(src.value.offs));
    return;
  }
  asm_check_two_operands(dst, src, false);
  asm_emit_segment_override(dst, src);
  put8(0x0F);
  put8(row.data[0]);
  emit_rm(dst.value.base, src);
}

void InlineAssembler::enc_3dnow(const asm_mnemonic& row) {
  asm_operand dst, src;
  parse_mmx_operands(sw::AMD, dst, src);
  if (is_imm(src)) return line_error(src.value.coor, "immediate operand not allowed there");
  asm_check_two_operands(dst, src, false);
  asm_emit_segment_override(dst, src);
  put8(0x0F);
  put8(0x0F);
  emit_rm(dst.value.base, src);
  put8(row.data[0]);
}

}  // namespace orvpc
