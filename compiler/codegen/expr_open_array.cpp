// Open arrays: assignment of and to open arrays, SIZEOF of an open-array
// parameter, and indexing of the multi-dimensional form through the
// run-time routines.
//
// Descriptor of an open array (the parameter's slot):
//   simple (ARRAY OF T):      [0] pointer, [4] High
//   n dimensions:             [0] pointer, [4 + 4k] High of dimension k,
//                             [4 + 4n + 4k] byte stride of dimension k
//                             (the innermost stride is the element size)
#include "codegen_error.h"
#include "driver/switches.h"
#include "expr_gen.h"
#include "frontend/types.h"

namespace orvpc {

using namespace x86;

namespace {

bool open_array_simple(EntryRef t) { return type_image(t).u32(t.offs + td::SIMPLE) != 0; }
uint32_t open_array_dimensions(EntryRef t) { return type_image(t).u32(t.offs + td::DIMENSIONS); }
uint32_t open_array_element_size(EntryRef t) {
  return type_size(follow_ref(t, td::ELEMENT));
}

// Spills go to frame temporaries while this lives: arguments are being
// pushed onto the machine stack, where a spill must not PUSH.
class SpillToTemps {
 public:
  explicit SpillToTemps(OperandStack& s) : s_(s), saved_(s.spill_to_temp) { s.spill_to_temp = true; }
  ~SpillToTemps() { s_.spill_to_temp = saved_; }
  SpillToTemps(const SpillToTemps&) = delete;
  SpillToTemps& operator=(const SpillToTemps&) = delete;

 private:
  OperandStack& s_;
  bool saved_;
};

}  // namespace

// PUSH of an index value as 4 bytes (a narrower index is widened first).
void ExprGen::push_index_value(expr index) {
  gen_expr(index);
  if (s_.top().tag != VAL_TAG_CONST && s_.top().size < 4)
    s_.load_top_into_register(mask_byte_registers, load_class_of(expr_type(index)));
  if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
  s_.emit_push_top(4);
  s_.pop_values(1);
}

// The address of an open array's descriptor on the stack. An array
// converted to an open array (ARR2OPN) has none in memory: one is built in
// a frame temporary from its address and the constant bounds.
void ExprGen::push_open_array_descriptor(expr node) {
  if (expr_tag_of(node) != expr_tag::ARR2OPN) {
    gen_address_to_register(node, mask_byte_registers);
    return;
  }
  EntryRef t = expr_type(node);
  uint32_t n = expr_word(node, 2);
  bool simple = open_array_simple(t);
  CODEGEN_ASSERT(n >= 1 && (!simple || n == 1), expr_gen_module);
  int32_t temp = g_.allocate_temp(simple ? 8 : 4 + 8 * n);
  gen_address_to_register(expr_word(node, 1), mask_byte_registers);
  if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
  s_.assign_value(value_frame_slot(temp, 4), s_.top());
  s_.pop_values(1);
  uint32_t stride = open_array_element_size(t);
  for (uint32_t k = n; k-- > 0;) {
    int32_t count = static_cast<int32_t>(expr_word(node, 3 + k));
    int32_t at = temp + 4 + 4 * static_cast<int32_t>(k);
    s_.assign_value(value_frame_slot(at, 4), value_const(count - 1));
    if (!simple) s_.assign_value(value_frame_slot(at + 4 * static_cast<int32_t>(n), 4),
                                 value_const(static_cast<int32_t>(stride)));
    stride *= static_cast<uint32_t>(count);
  }
  ANST a = value_frame_address(temp);
  a.coor = expr_coor(node);
  s_.push_value(a);
}

// One-dimensional destination: both descriptors pushed (destination
// first), the source's element size, #75. Otherwise the source's
// descriptor address in ESI, the destination's in EDI, #101 (#102 under
// R), followed by two inline words: dimension count and element size.
void ExprGen::gen_assign_open_array(expr n) {
  expr dst = expr_dst(n), src = expr_src(n);
  EntryRef dt = expr_type(dst), st = expr_type(src);
  CODEGEN_ASSERT(type_kind(dt) == TYPE_OPEN_ARRAY && type_kind(st) == TYPE_OPEN_ARRAY, expr_gen_module);
  SpillToTemps spill_mode(s_);
  if (open_array_simple(dt)) {
    push_open_array(dst, dt);
    push_open_array(src, dt);
    g_.emit.emit_push_constant(static_cast<int32_t>(open_array_element_size(st)));
    s_.spill_registers(mask_call_clobbered);
    g_.emit_call_builtin(rtl::OPEN_ARRAY_COPY);
  } else {
    push_open_array_descriptor(src);
    push_open_array_descriptor(dst);
    s_.load_pair_into_registers(EDI, ESI);
    s_.spill_registers(mask_call_clobbered);
    g_.emit_call_builtin((switches() & sw::R) ? rtl::OPEN_ARRAY_ASSIGN_CHECKED : rtl::OPEN_ARRAY_ASSIGN);
    g_.code.reserve(8, g_.current_position);
    g_.code.put32(open_array_dimensions(dt));
    g_.code.put32(open_array_element_size(dt));
  }
  s_.forget_nonlocal_cache();
  g_.cache.invalidate();
}

// One-dimensional open array: (High + 1) * element size in EAX:
// MOV EAX, [high]; INC EAX (40); MOV EDX, size (BA id); MUL EDX (F7 E2).
// Several dimensions: the descriptor's address in ESI, the dimension count
// and the element size pushed, #100 answers in EAX.
void ExprGen::gen_sizeof_open_array(expr n) {
  expr arg = expr_arg(n);
  EntryRef t = expr_type(arg);
  CODEGEN_ASSERT(type_kind(t) == TYPE_OPEN_ARRAY, expr_gen_module);
  uint32_t element = open_array_element_size(t);
  if (!open_array_simple(t)) {
    SpillToTemps spill_mode(s_);
    s_.spill_registers(mask_call_clobbered);
    gen_address_to_register(arg, mask_byte_registers);
    s_.move_top_to_register(ESI);
    s_.pop_values(1);
    g_.emit.emit_push_constant(static_cast<int32_t>(open_array_dimensions(t)));
    g_.emit.emit_push_constant(static_cast<int32_t>(element));
    s_.spill_registers(mask_call_clobbered);
    g_.emit_call_builtin(rtl::OPEN_ARRAY_SIZE);
    g_.cache.invalidate();
    s_.push_register(EAX, 4);
    s_.top().coor = expr_coor(n);
    return;
  }
  gen_expr(arg);
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  s_.top().offs += 4;
  s_.top().size = 4;
  s_.move_top_to_register(EAX);
  emit_bytes({0x40});
  if (element != 1) {
    lock(s_.top());
    s_.spill_register(EDX);
    unlock(s_.top());
    g_.emit.emit_mov_reg_value(EDX, value_const(static_cast<int32_t>(element)), 2);
    emit_bytes({0xF7, 0xE2});
  }
  s_.forget_register(EAX);
  s_.forget_register(EDX);
  s_.top().coor = expr_coor(n);
}

// SizeOf an open string: its maximum length (the word after the pointer)
// plus the length byte.
void ExprGen::gen_sizeof_open_string(expr n) {
  gen_expr(expr_arg(n));
  s_.materialize_top();
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  s_.top().offs += 4;
  s_.top().size = 4;
  s_.load_top_into_register(mask_allocatable, 0);
  uint8_t r = s_.top().base;
  bool was_valid = cache_valid();
  emit_bytes({static_cast<uint8_t>(0x40 + r)});
  finish_emit(was_valid);
  s_.forget_register(r);
  s_.top().coor = expr_coor(n);
}

// Element or sub-array of a multi-dimensional open array.
// One dimension left: the indexes of the chain of INDEX_OPNARR nodes are
// pushed from the outermost node inwards (the first dimension's index ends
// nearest the return address), the innermost array's descriptor address
// goes to ESI, #103 (one index), #105 (two) or, with the count pushed,
// #107 (more) returns the element's address in EAX; #104, #106 and #108
// check the indexes under R.
// Otherwise the index is pushed, ESI addresses the array's descriptor and
// EDI a frame temporary that receives the sub-array's descriptor (8 bytes
// shorter), the dimension count is pushed and #110 (#111 under R) fills it.
void ExprGen::gen_index_runtime(expr n) {
  bool checked = (switches() & sw::R) != 0;
  expr array = expr_a(n);
  EntryRef at = expr_type(array);
  CODEGEN_ASSERT(type_kind(at) == TYPE_OPEN_ARRAY && !open_array_simple(at), expr_gen_module);
  uint32_t dims = open_array_dimensions(at);
  uint32_t coor = expr_coor(n);
  SpillToTemps spill_mode(s_);
  s_.spill_registers(mask_call_clobbered);
  if (dims == 1) {
    uint32_t count = 0;
    for (expr node = n;; node = array) {
      push_index_value(expr_b(node));
      ++count;
      array = expr_a(node);
      if (expr_tag_of(array) != expr_tag::INDEX_OPNARR) break;
    }
    // Each index of the chain takes one dimension of the innermost array.
    CODEGEN_ASSERT(type_kind(expr_type(array)) == TYPE_OPEN_ARRAY &&
                       open_array_dimensions(expr_type(array)) == count,
                   expr_gen_module);
    gen_address_to_register(array, mask_byte_registers);
    s_.move_top_to_register(ESI);
    s_.pop_values(1);
    int routine;
    if (count == 1) {
      routine = checked ? rtl::OPEN_ARRAY_ELEMENT_1_CHECKED : rtl::OPEN_ARRAY_ELEMENT_1;
    } else if (count == 2) {
      routine = checked ? rtl::OPEN_ARRAY_ELEMENT_2_CHECKED : rtl::OPEN_ARRAY_ELEMENT_2;
    } else {
      g_.emit.emit_push_constant(static_cast<int32_t>(count));
      routine = checked ? rtl::OPEN_ARRAY_ELEMENT_N_CHECKED : rtl::OPEN_ARRAY_ELEMENT_N;
    }
    s_.spill_registers(mask_call_clobbered);
    g_.emit_call_builtin(routine);
    g_.cache.invalidate();
    ANST m = value_mem(EAX, 0, type_size(expr_type(n)));
    m.coor = coor;
    s_.push_value(m);
    return;
  }
  push_index_value(expr_b(n));
  uint32_t sub_size = type_size(at) - 8;
  int32_t temp = g_.allocate_temp(sub_size);
  gen_address_to_register(array, mask_byte_registers);
  s_.push_value(value_frame_address(temp));
  s_.load_pair_into_registers(EDI, ESI);
  g_.emit.emit_push_constant(static_cast<int32_t>(dims));
  s_.spill_registers(mask_call_clobbered);
  g_.emit_call_builtin(checked ? rtl::OPEN_SUBARRAY_CHECKED : rtl::OPEN_SUBARRAY);
  g_.cache.invalidate();
  s_.push_frame_slot(temp, sub_size);
  s_.top().coor = coor;
}

}  // namespace orvpc
