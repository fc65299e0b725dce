// Shifts by constants, INC and DEC, real op-assign, sets through the
// set run-time routines, PTR and the MEM and PORT arrays, SEQ and VAL.
#include <algorithm>
#include <cstring>

#include "codegen_error.h"
#include "driver/messages.h"
#include "expr_gen.h"
#include "frontend/types.h"

namespace orvpc {

using namespace x86;

namespace {

// Byte range of a set type inside the full 32-byte map.
struct SetRange {
  int32_t low = 0, high = 255;
  int32_t lo_byte() const { return low / 8; }
  int32_t hi_byte() const { return high / 8; }
  int32_t bytes() const { return hi_byte() - lo_byte() + 1; }
};

SetRange element_range(EntryRef element) {
  SetRange r;
  if (type_kind(element) != TYPE_ORDINAL) return r;
  const Image& img = type_image(element);
  r.low = std::clamp(img.i32(element.offs + td::LOW), 0, 255);
  r.high = std::clamp(img.i32(element.offs + td::HIGH), r.low, 255);
  return r;
}

SetRange set_range(EntryRef set_type) {
  if (type_kind(set_type) != TYPE_SET) return SetRange{};
  return element_range(element_type_of(set_type));
}

uint32_t pack_descriptor(int32_t b0, int32_t b1, int32_t b2, int32_t b3) {
  return (static_cast<uint32_t>(b0) & 0xFF) | (static_cast<uint32_t>(b1) & 0xFF) << 8 |
         (static_cast<uint32_t>(b2) & 0xFF) << 16 | (static_cast<uint32_t>(b3) & 0xFF) << 24;
}

// The 32 bytes of a set constant (missing words read as zero).
std::array<uint8_t, 32> set_constant_bits(expr c) {
  std::array<uint8_t, 32> bits{};
  uint32_t n = std::min<uint32_t>(32, 4 * expr_word_count(c));
  std::memcpy(bits.data(), expr_value_bytes(c), n);
  return bits;
}

bool is_plain_constant(const ANST& v) { return v.tag == VAL_TAG_CONST && v.reloc() == 0; }

// Widening class of a value of type t that is narrower than a dword.
uint8_t widening_for(EntryRef t) {
  uint8_t cls = load_class_of(t);
  if (cls == 0) cls = type_is_unsigned(t) || type_kind(t) > TYPE_ORDINAL ? 2 : 1;
  return cls;
}

}  // namespace

// ---- shifts ------------------------------------------------------------------------------

// SHL /4; SHR /5 for unsigned values, SAR /7 for signed ones.
uint8_t ExprGen::shift_digit(expr n, bool left) {
  if (left) return 4;
  return type_is_unsigned(expr_type(n)) ? 5 : 7;
}

//  count 0      nothing
//  count 1      (66) D0|w /digit
//  count k      (66) C0|w /digit ib
void ExprGen::gen_shift_by_constant(expr a, uint32_t count, uint8_t digit) {
  gen_expr(a);
  s_.load_top_into_register(mask_byte_registers, 0);
  if (count == 0) return;
  ANST r = s_.top();
  bool was_valid = cache_valid();
  if (count == 1) {
    emit_op_modrm(0xD0, digit, r);
  } else {
    emit_op_modrm(0xC0, digit, r);
    emit_bytes({static_cast<uint8_t>(count)});
  }
  finish_emit(was_valid);
  s_.forget_register(r.base);
}

// ---- INC, DEC, op-assign -----------------------------------------------------------------------

// The top as a dword: constants masked or extended by their type, other
// values loaded widened.
void ExprGen::widen_top_to_dword(EntryRef type) {
  ANST& v = s_.top();
  if (v.size == 4 || v.tag == VAL_TAG_FPU) return;
  uint8_t cls = widening_for(type);
  if (is_plain_constant(v)) {
    uint32_t bits = v.size == 1 ? 8 : 16;
    uint32_t raw = static_cast<uint32_t>(v.offs) & ((1u << bits) - 1);
    v.offs = cls == 2 ? static_cast<int32_t>(raw)
                      : (bits == 8 ? static_cast<int8_t>(raw) : static_cast<int16_t>(raw));
    v.size = 4;
    return;
  }
  s_.load_top_into_register(mask_byte_registers, cls);
}

//  INC r/m  (66) FE|w /0     DEC r/m  (66) FE|w /1
//  ADD r/m, imm / SUB r/m, imm   through the ALU immediate encoder
//  ADD r/m, r  (66) 00|w /r   SUB r/m, r  (66) 28|w /r
void ExprGen::gen_inc_dec(expr n, bool up, bool with_amount) {
  expr var = expr_a(n), amount = expr_b(n);
  EntryRef var_type = expr_type(var);
  bool is_unsigned = type_is_unsigned(var_type);
  gen_expr(var);
  uint32_t size = s_.top().size;
  uint8_t amount_class = 0;
  if (expr_tag_of(amount) == expr_tag::CAST_RANGE) {
    amount_class = expr_word(amount, 5) != 0 ? 2 : 1;
    amount = expr_word(amount, 1);
  }
  gen_expr(amount);
  if (s_.top().tag != VAL_TAG_CONST) {
    if (s_.top().size < size) {
      if (amount_class == 0) amount_class = widening_for(expr_type(amount));
      s_.load_top_into_register(mask_byte_registers, amount_class);
    } else {
      s_.load_top_into_register(mask_byte_registers, 0);
    }
  }
  reload_top_two();
  s_.top().size = size;
  ANST dst = s_.second();
  ANST src = s_.top();
  uint8_t op = up ? ADD : SUB;
  bool was_valid = cache_valid();
  if (src.tag != VAL_TAG_CONST) {
    g_.emit.emit_op_reg_rm(static_cast<uint8_t>(op * 8), dst, src);
  } else if (src.offs == 1 && !(src.flags & 0x01) && src.reloc() == 0 && !(with_amount && is_unsigned)) {
    emit_op_modrm(0xFE, up ? 0 : 1, dst);
  } else {
    g_.emit.emit_alu_immediate(op, dst, src);
  }
  finish_emit(was_valid);
  s_.forget_after_store(dst);
  if (with_amount) emit_overflow_check(is_unsigned, 0x73);
  s_.pop_values(2);
}

// FADDP DE C1, FSUBRP DE E1, FMULP DE C9, FDIVRP DE F1 with ST(0) = a and
// ST(1) = b, then FSTP m32 D9 /3, m64 DD /3 or m80 DB /7 into a.
void ExprGen::gen_real_op_assign(expr n, uint8_t op) {
  expr var = expr_a(n), value = expr_b(n);
  if (type_kind(expr_type(var)) != TYPE_REAL) {
    report_error(expr_coor(var), "type mismatch");
    return;
  }
  gen_expr(value);
  EntryRef value_type = expr_type(value);
  if (type_kind(value_type) == TYPE_REAL) s_.fpu_load_top();
  else s_.int_to_fpu_top(type_is_unsigned(value_type));
  s_.pop_values(1);
  gen_expr(var);
  ANST dst = s_.top();
  s_.push_value(dst);
  s_.fpu_load_top();
  s_.pop_values(1);
  CODEGEN_ASSERT(dst.tag == VAL_TAG_MEM, expr_gen_module);
  uint8_t escape, digit;
  switch (dst.size) {
    case 4: escape = 1, digit = 3; break;
    case 8: escape = 5, digit = 3; break;
    case 10: escape = 3, digit = 7; break;
    default: codegen_assert_failed(__LINE__, expr_gen_module);
  }
  bool was_valid = cache_valid();
  emit_bytes({0xDE, op});
  g_.emit.emit_fpu_op_mem(escape, digit, dst);
  finish_emit(was_valid);
  s_.forget_after_store(dst);
  s_.pop_values(1);
}

// ---- sets ----------------------------------------------------------------------------------------

// Leaves the address of a set value on the stack. A constant is placed in
// the data from the byte of its type's lowest element.
void ExprGen::push_set_address(expr set) {
  if (expr_tag_of(set) != expr_tag::CONST) {
    gen_address_to_register(set, mask_byte_registers);
    return;
  }
  SetRange r = set_range(expr_type(set));
  push_set_bytes(set, r.lo_byte(), r.hi_byte());
}

void ExprGen::push_set_bytes(expr constant, int32_t first, int32_t last) {
  std::array<uint8_t, 32> bits = set_constant_bits(constant);
  ANST m = g_.data_constant(bits.data() + first, static_cast<uint32_t>(last - first + 1));
  m.coor = expr_coor(constant);
  s_.push_value(m);
  s_.take_address_of_top();
}

// The operand registers are loaded; whatever else lives in EAX, ESI or EDI
// is spilled, since the routines leave only EBX, ECX and EDX as they were.
void ExprGen::call_set_routine(int routine, uint32_t descriptor) {
  s_.spill_registers(mask_call_clobbered);
  g_.emit.emit_push_constant(static_cast<int32_t>(descriptor));
  g_.emit_call_builtin(routine);
  g_.cache.invalidate();
}

// The set value a run-time routine left in a frame temporary.
void ExprGen::push_set_result(int32_t temp, uint32_t size, uint32_t coor) {
  s_.push_frame_slot(temp, size);
  s_.top().coor = coor;
}

// Element (widened) in EAX, the set's address in EDI, routine #29 or #30.
void ExprGen::gen_set_include_exclude(expr n, int routine) {
  expr set = expr_a(n), element = expr_b(n);
  gen_expr(element);
  widen_top_to_dword(expr_type(element));
  push_set_address(set);
  s_.load_pair_into_registers(EDI, EAX);
  SetRange r = set_range(expr_type(set));
  call_set_routine(routine, pack_descriptor(r.lo_byte(), (r.high + 7) / 8, 0, 0));
  s_.forget_nonlocal_cache();
}

// Element in EAX, the set's bytes at ESI, routine #28; the answer in AL.
// A constant set is trimmed to the bytes that hold its elements.
void ExprGen::gen_in(expr n) {
  expr element = expr_a(n), set = expr_b(n);
  gen_expr(element);
  widen_top_to_dword(expr_type(element));
  SetRange r = set_range(expr_type(set));
  if (expr_tag_of(set) == expr_tag::CONST) {
    std::array<uint8_t, 32> bits = set_constant_bits(set);
    // Whole bytes off each end, keeping at least the byte of the lowest element.
    while (r.high / 8 > r.low / 8 && bits[r.high / 8] == 0) r.high = r.high / 8 * 8 - 1;
    while (r.low / 8 < r.high / 8 && bits[r.low / 8] == 0) r.low = (r.low / 8 + 1) * 8;
    push_set_bytes(set, r.lo_byte(), r.hi_byte());
  } else {
    push_set_address(set);
  }
  s_.load_pair_into_registers(ESI, EAX);
  call_set_routine(28, pack_descriptor(r.low, r.low % 8, r.high - r.low, 0));
  s_.push_register(EAX, 1);
  s_.top().coor = expr_coor(n);
}

// Right set's address pushed, left set in ESI, a 32-byte temporary in EDI.
void ExprGen::gen_set_arith(expr n, int routine) {
  expr left = expr_a(n), right = expr_b(n);
  SetRange a = set_range(expr_type(left)), b = set_range(expr_type(right));
  int32_t temp = g_.allocate_temp(32);
  push_set_address(right);
  if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
  s_.emit_push_top(4);
  s_.pop_values(1);
  push_set_address(left);
  ANST t = value_frame_slot(temp, 32);
  t.tag = VAL_TAG_ADDR;
  t.flags = 0;
  t.size = 4;
  s_.push_value(t);
  s_.load_pair_into_registers(EDI, ESI);
  call_set_routine(routine, pack_descriptor(32 - a.lo_byte(), a.bytes(), a.hi_byte() + 2 - b.lo_byte(), b.bytes()));
  push_set_result(temp, type_size(expr_type(n)), expr_coor(n));
}

// Loads the address of first into EDI and of second into ESI.
void ExprGen::load_set_pair(expr first, expr second) {
  push_set_address(first);
  push_set_address(second);
  s_.load_pair_into_registers(ESI, EDI);
}

// X (the smaller low bound) in EDI, Y in ESI; overlapping byte ranges use
// #34 (=) or #36 (<>), disjoint ones #35 or #37.
void ExprGen::gen_set_equal(expr n) {
  bool equal = expr_tag_of(n) == expr_tag::SET_EQ;
  expr x = expr_a(n), y = expr_b(n);
  SetRange rx = set_range(expr_type(x)), ry = set_range(expr_type(y));
  if (ry.low < rx.low) {
    std::swap(x, y);
    std::swap(rx, ry);
  }
  load_set_pair(x, y);
  int routine;
  uint32_t descriptor;
  if (rx.hi_byte() < ry.lo_byte() || ry.hi_byte() < rx.lo_byte()) {
    routine = equal ? 35 : 37;
    descriptor = pack_descriptor(rx.bytes(), ry.bytes(), 0, 0);
  } else {
    routine = equal ? 34 : 36;
    int32_t overlap = std::min(rx.hi_byte(), ry.hi_byte()) - std::max(rx.lo_byte(), ry.lo_byte()) + 1;
    descriptor = pack_descriptor(ry.lo_byte() - rx.lo_byte(), overlap, std::max(rx.hi_byte() - ry.hi_byte(), 0),
                                 std::max(ry.hi_byte() - rx.hi_byte(), 0));
  }
  call_set_routine(routine, descriptor);
  s_.push_register(EAX, 1);
  s_.top().coor = expr_coor(n);
}

// first <= second: first (the contained set) in EDI, second in ESI, #38.
void ExprGen::gen_set_subset(expr n) {
  expr first = expr_a(n), second = expr_b(n);
  if (expr_tag_of(n) == expr_tag::SET_GE) std::swap(first, second);
  SetRange f = set_range(expr_type(first)), s = set_range(expr_type(second));
  load_set_pair(first, second);
  uint32_t descriptor;
  if (f.hi_byte() < s.lo_byte() || s.hi_byte() < f.lo_byte()) {
    descriptor = pack_descriptor(f.bytes(), 0, 0, 0);
  } else {
    int32_t skip_second = f.lo_byte() < s.lo_byte() ? 0 : f.lo_byte() - s.lo_byte();
    int32_t lead_first = f.lo_byte() < s.lo_byte() ? s.lo_byte() - f.lo_byte() : 0;
    int32_t overlap = std::min(f.hi_byte(), s.hi_byte()) - std::max(f.lo_byte(), s.lo_byte()) + 1;
    descriptor = pack_descriptor(skip_second, lead_first, overlap, std::max(f.hi_byte() - s.hi_byte(), 0));
  }
  call_set_routine(38, descriptor);
  s_.push_register(EAX, 1);
  s_.top().coor = expr_coor(n);
}

// Source in ESI, a temporary of the destination's bytes in EDI, #26. The
// element types are those of the source's and the node's set types.
void ExprGen::gen_set_convert(expr n) {
  expr source = expr_a(n);
  SetRange from = set_range(expr_type(source)), to = set_range(expr_type(n));
  int32_t a = from.lo_byte(), c = from.hi_byte() + 1, b = to.lo_byte(), d = to.hi_byte() + 1;
  int32_t temp = g_.allocate_temp(static_cast<uint32_t>(d - b));
  push_set_address(source);
  ANST t = value_frame_slot(temp, 4);
  t.tag = VAL_TAG_ADDR;
  t.flags = 0;
  s_.push_value(t);
  s_.load_pair_into_registers(EDI, ESI);
  call_set_routine(26, pack_descriptor(std::max(b - a, 0), std::max(a - b, 0), std::min(c, d) - std::max(a, b),
                                       std::max(d - c, 0)));
  push_set_result(temp, static_cast<uint32_t>(d - b), expr_coor(n));
}

// Pushed: the single elements (last first), their count, the range bounds
// (last first), their count, the constant bits' address; a 32-byte
// temporary in EDI, #27. The temporary holds the whole map, so the value
// starts at the byte of the node's lowest element.
void ExprGen::gen_set_constructor(expr n) {
  uint32_t ranges = expr_word(n, 9), singles = expr_word(n, 10);
  CODEGEN_ASSERT(expr_word_count(n) >= 10 + 2 * ranges + singles, expr_gen_module);
  auto push_element = [&](uint32_t word) {
    expr e = expr_word(n, word);
    gen_expr(e);
    widen_top_to_dword(expr_type(e));
    if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
    s_.emit_push_top(4);
    s_.pop_values(1);
  };
  uint32_t first_single = 11 + 2 * ranges;
  for (uint32_t i = singles; i-- > 0;) push_element(first_single + i);
  g_.emit.emit_push_constant(static_cast<int32_t>(singles));
  for (uint32_t i = 2 * ranges; i-- > 0;) push_element(11 + i);
  g_.emit.emit_push_constant(static_cast<int32_t>(ranges));
  uint8_t bits[32];
  for (uint32_t w = 0; w < 8; ++w) {
    uint32_t v = expr_word(n, w + 1);
    std::memcpy(bits + 4 * w, &v, 4);
  }
  ANST m = g_.data_constant(bits, 32);
  m.coor = expr_coor(n);
  s_.push_value(m);
  s_.take_address_of_top();
  s_.emit_push_top(4);
  s_.pop_values(1);
  int32_t temp = g_.allocate_temp(32);
  ANST t = value_frame_slot(temp, 4);
  t.tag = VAL_TAG_ADDR;
  t.flags = 0;
  s_.push_value(t);
  s_.move_top_to_register(EDI);
  s_.pop_values(1);
  s_.spill_registers(mask_call_clobbered);
  g_.emit_call_builtin(27);
  g_.cache.invalidate();
  SetRange r = set_range(expr_type(n));
  push_set_result(temp + r.lo_byte(), type_size(expr_type(n)), expr_coor(n));
}

// ---- PTR, MEM, PORT ------------------------------------------------------------------------------

void ExprGen::gen_ptr(expr n) {
  CODEGEN_ASSERT(expr_a(n) == 0, expr_gen_module);
  gen_expr(expr_b(n));
}

// The address on top, loaded into EAX..EDX, ESI or EDI, becomes [register]
// of the given size.
void ExprGen::top_address_to_mem(uint32_t size, uint32_t coor) {
  s_.top().size = 4;
  s_.load_top_into_register(mask_allocatable, 0);
  ANST& t = s_.top();
  t.tag = VAL_TAG_MEM;
  t.flags = val_storable;
  t.offs = 0;
  t.size = size;
  t.coor = coor;
}

// [register] of the given size.
void ExprGen::gen_mem(expr n, uint32_t size) {
  gen_ptr(n);
  top_address_to_mem(size, expr_coor(n));
}

namespace {
bool is_short_port(expr port_number) {
  return expr_tag_of(port_number) == expr_tag::CONST && expr_word(port_number, 1) < 256;
}
uint32_t port_size(expr port) {
  switch (expr_tag_of(port)) {
    case expr_tag::PORT: return 1;
    case expr_tag::PORTW: return 2;
    case expr_tag::PORTD: return 4;
    default: codegen_assert_failed(__LINE__, expr_gen_module);
  }
}
}  // namespace

// IN AL|AX|EAX, ib  E4 / 66 E5 / E5;  IN AL|AX|EAX, DX  EC / 66 ED / ED.
void ExprGen::gen_port_read(expr n, uint32_t size) {
  CODEGEN_ASSERT(size == 1 || size == 2 || size == 4, expr_gen_module);
  expr number = expr_arg(n);
  uint8_t opcode = size == 1 ? 0xE4 : 0xE5;
  bool short_form = is_short_port(number);
  if (!short_form) {
    gen_expr(number);
    s_.move_top_to_register(EDX);
    opcode |= 0x08;
  }
  s_.allocate_register(register_mask[EAX]);
  bool was_valid = cache_valid();
  if (size == 2) emit_bytes({0x66});
  emit_bytes({opcode});
  if (short_form) emit_bytes({static_cast<uint8_t>(expr_word(number, 1))});
  finish_emit(was_valid);
  s_.forget_register(EAX);
  if (!short_form) s_.pop_values(1);
  s_.push_register(EAX, size);
  s_.top().coor = expr_coor(n);
}

// OUT ib, AL|AX|EAX  E6 / 66 E7 / E7;  OUT DX, AL|AX|EAX  EE / 66 EF / EF.
void ExprGen::gen_port_write(expr n) {
  expr port = expr_a(n), value = expr_b(n);
  uint32_t size = port_size(port);
  expr number = expr_arg(port);
  bool short_form = is_short_port(number);
  gen_expr(value);
  if (s_.top().size < size) widen_top_to_dword(expr_type(value));
  uint8_t opcode = size == 1 ? 0xE6 : 0xE7;
  if (short_form) {
    s_.move_top_to_register(EAX);
    s_.pop_values(1);
  } else {
    gen_expr(number);
    s_.load_pair_into_registers(EDX, EAX);
    opcode |= 0x08;
  }
  bool was_valid = cache_valid();
  if (size == 2) emit_bytes({0x66});
  emit_bytes({opcode});
  if (short_form) emit_bytes({static_cast<uint8_t>(expr_word(number, 1))});
  finish_emit(was_valid);
}

// ---- SEQ, VAL --------------------------------------------------------------------------------------

void ExprGen::gen_seq(expr n) {
  expr first = expr_a(n);
  if (expr_tag_of(first) == expr_tag::CALL_PROC) {
    gen_call(first, false);
  } else {
    gen_expr(first);
    discard_fpu_value();
    s_.pop_values(1);
  }
  gen_expr(expr_b(n));
}

// The string's address pushed, #39 or #40: the value in EAX or ST(0), the
// error position in ESI, stored into the code variable.
void ExprGen::gen_val(expr n, bool real) {
  push_var_address(expr_a(n));
  s_.spill_registers(mask_call_clobbered);
  g_.emit_call_builtin(real ? 40 : 39);
  forget_after_rtl_call();
  if (!real) {
    EntryRef t = expr_type(n);
    uint32_t size = type_kind(t) <= TYPE_ORDINAL ? type_size(t) : 4;
    s_.push_register(EAX, size == 1 || size == 2 ? size : 4);
    s_.top().coor = expr_coor(n);
  }
  s_.push_register(ESI, 4);
  gen_expr(expr_b(n));
  s_.swap_top_two();
  uint32_t code_size = s_.second().size;
  if (code_size == 1) s_.load_top_into_register(mask_byte_registers, 0);
  if (code_size < 4) s_.top().size = code_size;
  s_.emit_assign_top();
  s_.pop_values(1);
  if (real) {
    ANST f;
    f.size = 10;
    f.tag = VAL_TAG_FPU;
    f.coor = expr_coor(n);
    s_.push_value(f);
  }
}

}  // namespace orvpc
