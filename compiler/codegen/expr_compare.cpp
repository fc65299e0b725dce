// Comparisons, indexing, dereference and address-of, and real arithmetic
// on the FPU.
#include "codegen_error.h"
#include "driver/switches.h"
#include "expr_gen.h"
#include "frontend/types.h"

namespace orvpc {

using namespace x86;

// ---- comparisons ------------------------------------------------------------------

// CMP a, b (or TEST r, r against 0) and the row as a flags value.
void ExprGen::gen_int_compare(expr n) {
  uint8_t row = static_cast<uint8_t>(expr_word(n, 3));
  gen_operands_ordered(expr_b(n), expr_a(n));  // b below a
  reload_top_two();
  s_.reuse_cached_register();
  bool b_const = s_.second().tag == VAL_TAG_CONST;
  bool a_const = s_.top().tag == VAL_TAG_CONST;
  if (b_const) {
    if (a_const) s_.load_top_into_register(mask_byte_registers, 0);
    s_.swap_top_two();  // a below b
  } else {
    if (s_.top().tag != VAL_TAG_REG && s_.second().tag != VAL_TAG_REG)
      s_.load_top_into_register(mask_byte_registers, 0);
    row = jump_rows[row].swapped;
  }
  reload_top_two();
  ANST left = s_.second(), right = s_.top();
  bool was_valid = cache_valid();
  if (left.tag == VAL_TAG_REG && OperandStack::is_zero_dword_constant(right))
    emit_op_modrm(0x84, left.base, left);
  else
    g_.emit.emit_binary_op(CMP, left, right);
  finish_emit(was_valid);
  uint32_t coor = expr_coor(n);
  s_.pop_values(2);
  s_.push_condition(row);
  s_.top().coor = coor;
}

// One operand signed, the other unsigned: TEST the unsigned one; when its
// top bit is set the TEST flags decide (JL to the end), else CMP.
void ExprGen::gen_mixed_compare(expr n) {
  uint8_t row = static_cast<uint8_t>(expr_word(n, 3));
  expr first = expr_a(n), second = expr_b(n);
  if (type_is_unsigned(expr_type(expr_a(n)))) {
    first = expr_b(n);
    second = expr_a(n);
    row = jump_rows[row].swapped;
  }
  gen_expr(first);
  if (s_.top().tag == VAL_TAG_CONST) s_.load_top_into_register(mask_byte_registers, 0);
  gen_expr(second);
  s_.load_top_into_register(mask_byte_registers, 0);
  reload_top_two();
  ANST left = s_.second(), right = s_.top();
  emit_op_modrm(0x84, right.base, right);
  uint32_t done = g_.jumps.label_new();
  g_.jumps.emit_jump(JR_L, done);
  g_.emit.emit_binary_op(CMP, left, right);
  g_.jumps.label_define(done);
  s_.pop_values(2);
  s_.push_condition(row);
  s_.top().coor = expr_coor(n);
}

// b then a onto the FPU; FWAIT FCOMPP FWAIT FNSTSW AX FWAIT SAHF. EAX is
// claimed first: FNSTSW overwrites AX.
void ExprGen::gen_real_compare(expr n) {
  uint8_t row = static_cast<uint8_t>(expr_word(n, 3));
  gen_expr(expr_b(n));
  s_.fpu_load_top();
  gen_expr(expr_a(n));
  s_.fpu_load_top();
  s_.pop_values(2);
  s_.spill_register(EAX);
  bool was_valid = cache_valid();
  emit_bytes({0x9B, 0xDE, 0xD9, 0x9B, 0xDF, 0xE0, 0x9B, 0x9E});
  finish_emit(was_valid);
  s_.forget_register(EAX);
  s_.push_condition(row);
  s_.top().coor = expr_coor(n);
}

// a's address in ESI, b's in EDI, the comparing run-time routine (its
// number in the node) answers in AL. EAX is claimed before the call, so a
// value living in EAX is spilled rather than overwritten.
void ExprGen::gen_string_compare(expr n) {
  int routine = static_cast<int>(expr_word(n, 3));
  gen_address_to_register(expr_b(n), mask_byte_registers);
  s_.load_top_into_register(mask_byte_registers, 0);
  gen_address_to_register(expr_a(n), mask_byte_registers);
  s_.load_pair_into_registers(ESI, EDI);
  lock(value_reg(ESI));
  lock(value_reg(EDI));
  s_.spill_register(EAX);
  unlock(value_reg(EDI));
  unlock(value_reg(ESI));
  g_.emit_call_builtin(routine);
  g_.cache.invalidate();
  s_.push_register(EAX, 1);
  s_.top().coor = expr_coor(n);
}

// ---- reals ---------------------------------------------------------------------------

// a then b onto the FPU; FADDP DE C1, FSUBP DE E9, FMULP DE C9, FDIVP DE F9.
void ExprGen::gen_real_binop(expr n, uint8_t op) {
  gen_expr(expr_a(n));
  s_.fpu_load_top();
  gen_expr(expr_b(n));
  s_.fpu_load_top();
  bool was_valid = cache_valid();
  emit_bytes({0xDE, static_cast<uint8_t>(op + 1)});
  finish_emit(was_valid);
  s_.pop_values(1);
  s_.top().size = type_size(expr_type(n));
}

// FCHS D9 E0, FABS D9 E1, FMUL ST, ST D8 C8.
void ExprGen::gen_real_unary(expr n, uint8_t second_byte) {
  if (expr_tag_of(n) != expr_tag::OP_FNEG) add_call_line_record(expr_coor(n));
  gen_expr(expr_arg(n));
  s_.fpu_load_top();
  bool was_valid = cache_valid();
  emit_bytes({static_cast<uint8_t>(second_byte == 0xC8 ? 0xD8 : 0xD9), second_byte});
  finish_emit(was_valid);
  s_.top().size = type_size(expr_type(n));
}

// ROUND: FISTP into a 4-byte temporary; TRUNC: its address in EDI and #23.
void ExprGen::gen_round_trunc(expr n, bool round) {
  add_call_line_record(expr_coor(n));
  gen_expr(expr_arg(n));
  s_.fpu_load_top();
  int32_t temp = g_.allocate_temp(4);
  if (round) {
    bool was_valid = cache_valid();
    g_.emit.emit_fistp_value(value_frame_slot(temp, 4));
    finish_emit(was_valid);
  } else {
    s_.spill_registers(mask_call_clobbered);
    ANST a = value_mem(EBP, temp, 4);
    g_.emit.emit_lea(EDI, a);
    g_.emit_call_builtin(rtl::TRUNC);
    g_.cache.invalidate();
  }
  s_.pop_values(1);
  s_.push_frame_slot(temp, 4);
  s_.top().coor = expr_coor(n);
}

// ---- designators ---------------------------------------------------------------------

void ExprGen::make_mem_via_register() {
  s_.top().size = 4;
  s_.load_top_into_register(mask_allocatable, 0);
  ANST& t = s_.top();
  CODEGEN_ASSERT(t.offs == 0, expr_gen_module);
  t.tag = VAL_TAG_MEM;
  t.flags = val_storable;
}

void ExprGen::gen_deref(expr n) {
  gen_expr(expr_arg(n));
  make_mem_via_register();
  s_.top().size = type_size(expr_type(n));
  s_.top().coor = expr_coor(n);
}

void ExprGen::gen_ref(expr n) {
  expr arg = expr_arg(n);
  uint8_t kind = type_kind(expr_type(arg));
  if (kind == TYPE_OPEN_ARRAY || kind == TYPE_OPEN_STRING) {
    gen_expr(arg);
    s_.top().size = 4;
  } else {
    gen_address_to_register(arg, mask_byte_registers);
    s_.materialize_address_top();
    s_.top().size = 4;
  }
}

namespace {

// Low bound of an array's index type.
int32_t array_low_bound(EntryRef array_type) {
  if (type_kind(array_type) != TYPE_ARRAY) return 0;  // a string: index 0 is its length byte
  EntryRef index = follow_ref(array_type, td::INDEX);
  return static_cast<int32_t>(type_image(index).u32(index.offs + td::LOW));
}

}  // namespace

// Checked element of an open array (#77: index and element size pushed)
// or open string (#78: index pushed); ESI holds the parameter's
// descriptor (pointer, then High or the maximum length), and the routine
// answers the element's address in EBX.
void ExprGen::gen_index_checked_open(expr n) {
  bool is_array = expr_tag_of(n) == expr_tag::INDEX_OPNARR;
  uint32_t d = is_array ? type_size(expr_type(n)) : 1;
  s_.spill_registers(mask_call_clobbered | register_mask[EBX]);
  gen_expr(expr_b(n));
  s_.load_top_into_register(mask_byte_registers, load_class_of(expr_type(expr_b(n))));
  s_.emit_push_top(4);
  s_.pop_values(1);
  gen_address_to_register(expr_a(n), mask_byte_registers);
  s_.move_top_to_register(ESI);
  s_.pop_values(1);
  if (is_array) g_.emit.emit_push_constant(static_cast<int32_t>(d));
  s_.spill_registers(mask_call_clobbered | register_mask[EBX]);
  g_.emit_call_builtin(is_array ? rtl::OPEN_ARRAY_INDEX : rtl::OPEN_STRING_INDEX);
  g_.cache.invalidate();
  ANST m = value_mem(EBX, 0, d);
  m.coor = expr_coor(n);
  s_.push_value(m);
}

void ExprGen::gen_index(expr n) {
  expr_tag tag = expr_tag_of(n);
  expr array = expr_a(n), index = expr_b(n);
  int32_t d = static_cast<int32_t>(tag == expr_tag::INDEX_OPNSTR ? 1 : type_size(expr_type(n)));
  if (tag == expr_tag::INDEX_OPNARR) {
    EntryRef at = expr_type(array);
    if (type_image(at).u32(at.offs + td::SIMPLE) == 0) {
      gen_index_runtime(n);
      return;
    }
  }
  if ((switches() & sw::R) && (tag == expr_tag::INDEX_OPNARR || tag == expr_tag::INDEX_OPNSTR)) {
    gen_index_checked_open(n);
    return;
  }
  int32_t correction = tag == expr_tag::INDEX ? d * array_low_bound(expr_type(array)) : 0;
  int32_t folded = 0;
  if (!(switches() & sw::R)) {
    while (expr_tag_of(index) == expr_tag::CAST_RANGE) index = expr_word(index, 1);
    expr_tag it = expr_tag_of(index);
    if ((it == expr_tag::OP_ADD || it == expr_tag::OP_SUB) && expr_tag_of(expr_b(index)) == expr_tag::CONST) {
      int32_t c = expr_const_int_value(expr_b(index));
      folded = d * (it == expr_tag::OP_ADD ? c : -c);
      index = expr_a(index);
    }
  }
  auto gen_array_operand = [&]() {
    gen_expr(array);
    if (tag != expr_tag::INDEX) make_mem_via_register();
    CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  };
  if (expr_tag_of(index) == expr_tag::CONST) {
    gen_array_operand();
    s_.top().offs += d * expr_const_int_value(index) - correction + folded;
    s_.top().size = static_cast<uint32_t>(d);
    s_.top().flags |= val_storable;
    s_.top().coor = expr_coor(n);
    return;
  }
  uint8_t widening = load_class_of(expr_type(index));
  gen_expr(index);
  uint8_t scale = 1;
  if (d == 1 || d == 2 || d == 4 || d == 8) {
    s_.load_top_into_register(mask_byte_registers, widening);
    scale = static_cast<uint8_t>(d);
  } else {
    s_.load_top_into_register(mask_byte_registers, widening);
    ANST idx = s_.top();
    lock(idx);
    uint8_t r = s_.allocate_register(mask_byte_registers);
    unlock(idx);
    bool was_valid = cache_valid();
    emit_bytes({0x69});
    g_.emit.emit_modrm(r, value_reg(idx.base));
    g_.code.reserve(4);
    g_.code.put32(static_cast<uint32_t>(d));
    finish_emit(was_valid);
    s_.forget_register(r);
    s_.pop_values(1);
    s_.push_register(r, 4);
  }
  s_.top().size = 4;
  // The index may be spilled while the array operand is computed (an index
  // of an outer dimension with a division needs EAX and EDX).
  gen_array_operand();
  reload_top_two();
  ANST o = s_.top();
  uint8_t ri = s_.second().base;
  ANST result = o;
  result.indx = ri;
  result.scale = scale;
  result.offs = o.offs - correction + folded;
  if (o.indx != no_reg) {
    lock(o);
    lock(s_.second());
    uint8_t base = s_.allocate_register(mask_allocatable);
    unlock(s_.second());
    unlock(o);
    ANST m = o;
    m.tag = VAL_TAG_MEM;
    bool was_valid = cache_valid();
    g_.emit.emit_lea(base, m);
    finish_emit(was_valid);
    s_.forget_register(base);
    result.base = base;
    result.offs = -correction + folded;
    result.flags &= static_cast<uint8_t>(~reloc_mask);
  }
  result.tag = VAL_TAG_MEM;
  result.flags |= val_storable;
  result.size = static_cast<uint32_t>(d);
  result.coor = expr_coor(n);
  s_.pop_values(2);
  s_.push_value(result);
}

}  // namespace orvpc
