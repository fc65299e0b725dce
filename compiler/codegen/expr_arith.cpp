// Integer arithmetic with overflow checks, shifts, unary integer operators
// and boolean conditions as jumps or 0/1 values.
#include "codegen_error.h"
#include "driver/switches.h"
#include "expr_gen.h"
#include "frontend/types.h"

namespace orvpc {

using namespace x86;

// Q on: unsigned  Jcc 02 CD 04  (jump over INT 4)
//       signed    CE            (INTO)
void ExprGen::emit_overflow_check(bool is_unsigned, uint8_t jcc) {
  if (!(switches() & sw::Q)) return;
  bool was_valid = cache_valid();
  if (is_unsigned) emit_bytes({jcc, 0x02, 0xCD, 0x04});
  else emit_bytes({0xCE});
  finish_emit(was_valid);
}

// INC FE/FF /0, DEC FE/FF /1.
void ExprGen::gen_inc_dec_constant(uint8_t r, uint32_t size, bool inc) {
  emit_op_modrm(0xFE, inc ? 0 : 1, value_reg(r, size));
}

//  op  ADD 0, OR 1, AND 4, SUB 5, XOR 6
//  r, imm  (66) 83/81 /op  or accumulator form;  r, r/m  (66) op*8+3 /r
void ExprGen::gen_int_binop(expr n, uint8_t op) {
  bool is_unsigned = type_is_unsigned(expr_type(n));
  gen_operands_ordered(expr_a(n), expr_b(n));
  load_second_into_register(mask_byte_registers, 0);
  ANST a = s_.second();
  ANST b = s_.top();
  CODEGEN_ASSERT(a.size == b.size, expr_gen_module);
  bool q_unsigned = (switches() & sw::Q) && is_unsigned;
  bool was_valid = cache_valid();
  if (b.tag == VAL_TAG_CONST && b.reloc() == 0 && !q_unsigned &&
      ((op == 0 && b.offs == 1) || (op == 5 && b.offs == -1))) {
    gen_inc_dec_constant(a.base, a.size, true);
  } else if (b.tag == VAL_TAG_CONST && b.reloc() == 0 && !q_unsigned &&
             ((op == 0 && b.offs == -1) || (op == 5 && b.offs == 1))) {
    gen_inc_dec_constant(a.base, a.size, false);
  } else if (b.tag == VAL_TAG_CONST) {
    g_.emit.emit_alu_immediate(op, a, b);
  } else {
    g_.emit.emit_op_reg_rm(static_cast<uint8_t>(op * 8), a, b);
  }
  s_.forget_register(a.base);
  finish_emit(was_valid);
  s_.pop_values(1);
  if (op == 0 || op == 5) emit_overflow_check(is_unsigned, 0x73);
}

// The dividend or factor in EAX (top), the other operand below it: EDX is
// freed for the result, and the other operand, which may have been spilled
// while the top was computed, comes back into a register that is neither.
void ExprGen::claim_edx_and_reload() {
  // The other operand comes back first (spills unwind newest first), kept
  // out of EDX; then EDX's holder, an older entry, goes out.
  lock(s_.top());
  lock(value_reg(EDX));
  reload_top_two();
  unlock(value_reg(EDX));
  lock(s_.second());
  s_.spill_register(EDX);
  s_.used_registers |= register_mask[EDX];  // MUL and DIV write EDX
  unlock(s_.second());
  unlock(s_.top());
  CODEGEN_ASSERT(s_.top().base == EAX && s_.second().base != EDX, expr_gen_module);
}

// Unsigned: MUL r/m (F7 /4) with a in EAX and EDX claimed; the factor is
// kept out of EAX and EDX so that claiming them never meets a locked
// register. Signed: IMUL r, r, ib (6B) / id (69) or IMUL r, r/m (0F AF).
void ExprGen::gen_mul(expr n) {
  expr a = expr_a(n), b = expr_b(n);
  EntryRef ta = expr_type(a);
  uint32_t size = type_size(expr_type(n));
  if (type_is_unsigned(ta)) {
    gen_expr(b);
    ANST& vb = s_.top();
    bool in_ax_dx = vb.tag == VAL_TAG_CONST || vb.size != 4 || vb.base == EAX || vb.base == EDX ||
                    vb.indx == EAX || vb.indx == EDX;
    if (in_ax_dx) s_.load_top_into_register(0xC6, load_class_of(expr_type(b)));
    gen_expr(a);
    s_.widen_top(load_class_of(ta));
    s_.move_top_to_register(EAX);
    claim_edx_and_reload();
    bool was_valid = cache_valid();
    ANST factor = s_.second();
    factor.size = 4;
    emit_op_modrm(0xF6, 4, factor);
    finish_emit(was_valid);
    s_.forget_register(EAX);
    s_.forget_register(EDX);
    s_.pop_values(2);
    s_.push_register(EAX, size);
    s_.top().coor = expr_coor(n);
  } else {
    gen_expr(a);
    s_.load_top_into_register(mask_byte_registers, load_class_of(ta));
    gen_expr(b);
    ANST vb = s_.top();
    if (vb.tag != VAL_TAG_CONST && vb.size != 4) {
      s_.load_top_into_register(mask_byte_registers, load_class_of(expr_type(b)));
      vb = s_.top();
    }
    reload_top_two();
    uint8_t r = s_.second().base;
    vb = s_.top();
    bool was_valid = cache_valid();
    if (vb.tag == VAL_TAG_CONST && vb.reloc() == 0 && vb.offs >= -128 && vb.offs <= 127) {
      emit_bytes({0x6B, static_cast<uint8_t>(0xC0 | r << 3 | r), static_cast<uint8_t>(vb.offs)});
    } else if (vb.tag == VAL_TAG_CONST) {
      emit_bytes({0x69});
      g_.emit.emit_modrm(r, value_reg(r));
      vb.size = 4;
      g_.emit.emit_immediate(vb);
    } else {
      emit_bytes({0x0F, 0xAF});
      vb.size = 4;
      g_.emit.emit_modrm(r, vb);
    }
    finish_emit(was_valid);
    s_.forget_register(r);
    s_.pop_values(1);
    s_.top().size = size;
  }
  if (switches() & sw::Q) {
    bool was_valid = cache_valid();
    emit_bytes({0xCE});
    finish_emit(was_valid);
  }
}

// Unsigned by 2^k: SHR r, k (C1 /5 ib) or AND r, 2^k-1. Otherwise the
// divisor in EBX/ECX/ESI/EDI, the dividend in EAX, EDX claimed:
// XOR EDX, EDX (33 D2); DIV (F7 /6)  or  CDQ (99); IDIV (F7 /7).
void ExprGen::gen_div_mod(expr n, bool is_div) {
  expr a = expr_a(n), b = expr_b(n);
  bool is_unsigned = type_is_unsigned(expr_type(n));
  uint32_t size = type_size(expr_type(n));
  gen_expr(b);
  ANST vb = s_.top();
  uint32_t k = 0;
  if (is_unsigned && vb.tag == VAL_TAG_CONST && vb.reloc() == 0) {
    uint32_t d = static_cast<uint32_t>(vb.offs);
    if (vb.size == 1) d &= 0xFF;
    if (vb.size == 2) d &= 0xFFFF;
    if (d != 0 && (d & (d - 1)) == 0) {
      while ((1u << k) != d) ++k;
      s_.pop_values(1);
      gen_expr(a);
      s_.load_top_into_register(mask_byte_registers, load_class_of(expr_type(a)));
      uint8_t r = s_.top().base;
      bool was_valid = cache_valid();
      if (is_div) emit_bytes({0xC1, static_cast<uint8_t>(0xE8 | r), static_cast<uint8_t>(k)});
      else g_.emit.emit_alu_immediate(AND, value_reg(r, 4), value_const(static_cast<int32_t>(d - 1)));
      finish_emit(was_valid);
      s_.forget_register(r);
      s_.top().size = size;
      return;
    }
  }
  uint8_t divisor_class = load_class_of(expr_type(b));
  if (vb.tag == VAL_TAG_CONST) {
    // A 4-byte constant in the data, so that the load reads only its bytes.
    int32_t v = vb.offs;
    if (vb.size == 1) v = divisor_class == 2 ? (v & 0xFF) : static_cast<int8_t>(v);
    if (vb.size == 2) v = divisor_class == 2 ? (v & 0xFFFF) : static_cast<int16_t>(v);
    s_.top().offs = v;
    s_.top().size = 4;
    divisor_class = 0;
    s_.materialize_top();
  }
  s_.load_top_into_register(0xC6, divisor_class);
  gen_expr(a);
  s_.widen_top(load_class_of(expr_type(a)));
  s_.move_top_to_register(EAX);
  claim_edx_and_reload();
  uint8_t divisor = s_.second().base;
  bool was_valid = cache_valid();
  if (is_unsigned) emit_bytes({0x33, 0xD2, 0xF7, static_cast<uint8_t>(0xF0 | divisor)});
  else emit_bytes({0x99, 0xF7, static_cast<uint8_t>(0xF8 | divisor)});
  finish_emit(was_valid);
  s_.forget_register(EAX);
  s_.forget_register(EDX);
  s_.pop_values(2);
  s_.push_register(is_div ? EAX : EDX, size);
  s_.top().coor = expr_coor(n);
}

// SHL/SHR/SAR: a constant count is shifted in place (gen_sets.cpp);
// otherwise the count is evaluated first into ECX and stays locked while
// the left operand is loaded into another register: D3 /4|/5|/7.
void ExprGen::gen_shift(expr n, bool left) {
  expr a = expr_a(n), b = expr_b(n);
  uint8_t digit = shift_digit(n, left);
  if (expr_tag_of(b) == expr_tag::CONST) {
    gen_shift_by_constant(a, expr_word(b, 1), digit);
    return;
  }
  gen_expr(b);
  s_.move_top_to_register(ECX);
  // The count may be spilled while the operand is computed (a division or a
  // shift in it needs its own registers); it comes back into the free ECX.
  gen_expr(a);
  s_.load_top_into_register(mask_byte_registers & ~register_mask[ECX], 0);
  reload_top_two();
  ANST r = s_.top();
  CODEGEN_ASSERT(s_.second().base == ECX && r.base != ECX, expr_gen_module);
  bool was_valid = cache_valid();
  emit_op_modrm(0xD2, digit, r);
  finish_emit(was_valid);
  s_.forget_register(r.base);
  s_.drop_second();
}

// NEG F6/F7 /3 (+INTO), NOT /2, IMUL r, r (0F AF) (+INTO), MUL EAX (F7 E0) (+INTO).
void ExprGen::gen_unary(expr n) {
  expr_tag t = expr_tag_of(n);
  if (t == expr_tag::ISQR || t == expr_tag::USQR) add_call_line_record(expr_coor(n));
  gen_expr(expr_arg(n));
  if (t == expr_tag::USQR) {
    s_.widen_top(load_class_of(expr_type(expr_arg(n))));
    s_.move_top_to_register(EAX);
    lock(s_.top());
    s_.spill_register(EDX);
    s_.used_registers |= register_mask[EDX];  // MUL writes EDX
    unlock(s_.top());
    bool was_valid = cache_valid();
    emit_bytes({0xF7, 0xE0});
    finish_emit(was_valid);
    s_.forget_register(EAX);
    s_.forget_register(EDX);
    s_.top().size = 4;
    emit_overflow_check(false, 0);
    return;
  }
  s_.load_top_into_register(mask_byte_registers, t == expr_tag::ISQR ? load_class_of(expr_type(expr_arg(n))) : 0);
  ANST r = s_.top();
  bool was_valid = cache_valid();
  if (t == expr_tag::OP_NEG) emit_op_modrm(0xF6, 3, r);
  else if (t == expr_tag::OP_NOT_INT) emit_op_modrm(0xF6, 2, r);
  else emit_bytes({0x0F, 0xAF, static_cast<uint8_t>(0xC0 | r.base << 3 | r.base)});
  finish_emit(was_valid);
  s_.forget_register(r.base);
  if (t != expr_tag::OP_NOT_INT) emit_overflow_check(false, 0);
}

// TEST r, r; JGE over; NEG r.
void ExprGen::gen_iabs(expr n) {
  add_call_line_record(expr_coor(n));
  gen_expr(expr_arg(n));
  s_.load_top_into_register(mask_byte_registers, 0);
  ANST r = s_.top();
  emit_op_modrm(0x84, r.base, r);
  uint32_t over = g_.jumps.label_new();
  g_.jumps.emit_jump(JR_GE, over);
  emit_op_modrm(0xF6, 3, r);
  g_.jumps.label_define(over);
  s_.forget_register(r.base);
}

// INC (+ unsigned check with JNZ) / DEC.
void ExprGen::gen_succ_pred(expr n, bool succ) {
  expr arg = expr_arg(n);
  EntryRef t = expr_type(arg);
  bool to_longint = base_type_of(t) == system_ref(sys::LONGINT);
  add_call_line_record(expr_coor(n));
  gen_expr(arg);
  s_.load_top_into_register(mask_byte_registers, to_longint ? load_class_of(t) : 0);
  ANST r = s_.top();
  bool was_valid = cache_valid();
  gen_inc_dec_constant(r.base, r.size, succ);
  finish_emit(was_valid);
  s_.forget_register(r.base);
  if (succ) emit_overflow_check(type_is_unsigned(t), 0x75);
}

// ---- conditions --------------------------------------------------------------------------

void ExprGen::condition_to_register(uint8_t r) {
  uint8_t row = static_cast<uint8_t>(s_.top().offs);
  bool was_valid = cache_valid();
  emit_bytes({jump_rows[row].set_opcode[0], jump_rows[row].set_opcode[1], static_cast<uint8_t>(0xC0 | r)});
  finish_emit(was_valid);
  s_.forget_register(r);
  uint32_t coor = s_.top().coor;
  s_.pop_values(1);
  s_.push_register(r, 1);
  s_.top().coor = coor;
}

void ExprGen::gen_leaf_condition(expr n, bool jump_if_true, uint32_t label) {
  gen_expr_dispatch(n);
  uint8_t row;
  if (s_.top().tag == VAL_TAG_FLAGS) {
    row = static_cast<uint8_t>(s_.top().offs);
    if (!jump_if_true) row = jump_rows[row].negation;
  } else {
    s_.load_top_into_register(s_.top().size == 4 ? mask_allocatable : mask_byte_registers, 0);
    ANST r = s_.top();
    bool was_valid = cache_valid();
    emit_op_modrm(0x84, r.base, r);
    finish_emit(was_valid);
    row = jump_if_true ? JR_NE : JR_E;
  }
  s_.pop_values(1);
  reload_top_two();
  g_.jumps.emit_jump(row, label);
  snapshot[0] = g_.cache;
  snapshot[1] = g_.cache;
}

void ExprGen::gen_condition_jumps(expr n, bool jump_if_true, uint32_t label) {
  expr_tag t = expr_tag_of(n);
  if (t == expr_tag::OP_NOT_LOG) {
    gen_condition_jumps(expr_arg(n), !jump_if_true, label);
    return;
  }
  bool is_and = t == expr_tag::OP_AND_LOG, is_or = t == expr_tag::OP_OR_LOG;
  if ((is_and && !jump_if_true) || (is_or && jump_if_true)) {
    gen_condition_jumps(expr_a(n), jump_if_true, label);
    gen_condition_jumps(expr_b(n), jump_if_true, label);
    snapshot[0].invalidate();
    return;
  }
  if (is_and || is_or) {
    uint32_t skip = g_.jumps.label_new();
    gen_condition_jumps(expr_a(n), is_or, skip);
    gen_condition_jumps(expr_b(n), jump_if_true, label);
    g_.jumps.label_define(skip);
    snapshot[0].invalidate();
    snapshot[1].invalidate();
    return;
  }
  g_.set_position(expr_coor(n));
  gen_leaf_condition(n, jump_if_true, label);
}

// MOV r, 1 / JMP E / F: MOV r, 0 / E:
void ExprGen::gen_logical_value(expr n) {
  uint32_t f = g_.jumps.label_new(), e = g_.jumps.label_new();
  // The register is taken (and its holder spilled) before the first jump,
  // so both paths agree on what lives where.
  // It is written only after the jumps: a division in the condition may
  // still borrow it.
  uint8_t r = s_.allocate_register(mask_byte_registers);
  uint8_t saved_reserved = s_.reserved_registers;
  s_.reserved_registers |= register_mask[r];
  gen_condition_jumps(n, false, f);
  s_.reserved_registers = saved_reserved;
  g_.emit.emit_mov_reg_value(r, value_const(1), 2);
  g_.jumps.emit_jmp(e);
  g_.jumps.label_define(f);
  g_.emit.emit_mov_reg_value(r, value_const(0), 2);
  g_.jumps.label_define(e);
  s_.forget_register(r);
  s_.push_register(r, 1);
  s_.top().coor = expr_coor(n);
}

}  // namespace orvpc
