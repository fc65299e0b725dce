// NEW and DISPOSE (with constructor and destructor calls), string
// concatenation, retyping, procedure addresses and the jump statements
// EXIT, BREAK, CONTINUE and FAIL.
#include "codegen_error.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "expr_gen.h"
#include "frontend/types.h"

namespace orvpc {

using namespace x86;

namespace {

// Attribute bits that change how a call is made (the default convention has none).
constexpr uint32_t call_sequence_bits = attr::LAST_FIRST | attr::SIXTEEN_BIT | attr::CLOBBERS_ABCD |
                                        attr::CLEANUP | attr::PUSH_SELF;
// NEW/DISPOSE nodes: w2-w3 the method's member entry, w5 the argument count, pairs from w6.
constexpr uint32_t new_method_word = 2, new_argument_count = 5, new_first_argument = 6;
constexpr uint32_t string_temp_size = 256;
constexpr uint32_t fixup_target_limit = 1u << 24;
// Run-time routines called here.
constexpr int rtl_string_load = 13, rtl_string_append = 14, rtl_new_memory = 18, rtl_dispose_memory = 19,
              rtl_proc_address_check = 24, rtl_new_object_at = 83, rtl_new_object = 84;
static_assert(rtl_slots::are_routine_slots({rtl_string_load, rtl_string_append, rtl_new_memory, rtl_dispose_memory,
                                            rtl_proc_address_check, rtl_new_object_at, rtl_new_object}),
              "a run-time routine is missing from the slot table");

uint8_t mask_of(std::initializer_list<uint8_t> regs) {
  uint8_t m = 0;
  for (uint8_t r : regs) m |= register_mask[r];
  return m;
}

const Image& member_image(EntryRef member) {
  const Image* img = image_of_ref(member);
  CODEGEN_ASSERT(img != nullptr, expr_gen_module);
  return *img;
}

}  // namespace

// The constructor's or destructor's arguments (from w5 of a NEW or DISPOSE
// node) pushed by the call argument pusher, in the method's convention.
uint32_t ExprGen::push_method_arguments(expr n, EntryRef member) {
  const Image& mimg = member_image(member);
  EntryRef ptype = follow_ref(member, mbr::TYPE);
  uint32_t count = expr_word(n, new_argument_count);
  CODEGEN_ASSERT(count == type_image(ptype).u32(ptype.offs + pt::PARAM_COUNT), expr_gen_module);
  if (count == 0) return 0;
  EntryRef routine{mimg.u32(member.offs + mbr::ROUTINE), member.unit};
  expr call = expr_new_call(expr_new_proc_value(ptype, routine, expr_coor(n)));
  for (uint32_t i = 0; i < count; ++i)
    expr_set_call_argument(call, i, expr_word(n, new_first_argument + 2 * i),
                           expr_word(n, new_first_argument + 2 * i + 1));
  bool saved_mode = s_.spill_to_temp;
  s_.spill_to_temp = true;
  uint32_t mask = 0;
  uint32_t convention = type_image(ptype).u32(ptype.offs + pt::ATTRIBUTES);
  uint32_t bytes = push_call_arguments(call, convention, &mask);
  s_.spill_to_temp = saved_mode;
  return bytes;
}

// Allocation for a pointer type; the new pointer ends as a register value in EAX.
//   without constructor: PUSH size; CALL #18
//   with constructor:    arguments; (PUSH vmt offset); CALL #83 / #84;
//                        dd VMT address, dd 2 (the constructor's entry)
void ExprGen::gen_new(expr n, EntryRef pointer_type) {
  CODEGEN_ASSERT(type_kind(pointer_type) == TYPE_POINTER, expr_gen_module);
  EntryRef target = follow_ref(pointer_type, td::TARGET);
  EntryRef ctor = expr_ref_word(n, new_method_word);
  // Spills go to frame temporaries: a PUSH would land among the arguments.
  bool saved_mode = s_.spill_to_temp;
  s_.spill_to_temp = true;
  if (ctor.unit != 0) {
    const Image& mimg = member_image(ctor);
    CODEGEN_ASSERT(mimg.u32(ctor.offs + mbr::FLAGS) & mbr::F_CONSTRUCTOR, expr_gen_module);
    CODEGEN_ASSERT(type_kind(target) == TYPE_OBJECT, expr_gen_module);
    s_.spill_registers(mask_allocatable);
    push_method_arguments(n, ctor);
    s_.spill_registers(mask_allocatable);
    int32_t vmt_at = static_cast<int32_t>(type_image(target).u32(target.offs + objt::VMT_POINTER));
    EntryRef vmt = follow_ref(target, objt::VMT_BLOCK);
    CODEGEN_ASSERT(vmt_at >= 0 && vmt.offs != 0, expr_gen_module);
    uint32_t routine = mimg.u32(ctor.offs + mbr::ROUTINE);
    CODEGEN_ASSERT(routine < fixup_target_limit, expr_gen_module);
    bool was_valid = cache_valid();
    if (vmt_at != 0) {
      g_.emit.emit_push_constant(vmt_at);
      g_.emit_call_builtin(rtl_new_object_at);
    } else {
      g_.emit_call_builtin(rtl_new_object);
    }
    s_.used_registers |= mask_of({EBX, ECX});
    ANST vmt_address = value_const(0);
    vmt_address.flags = reloc_block;
    vmt_address.target = {vmt.offs, vmt.unit};
    g_.emit.emit_value_dword(vmt_address);
    g_.code.reserve(4, g_.current_position);
    g_.code.put32(2);
    g_.code.add_fixup(4, {routine, ctor.unit});
    for (uint8_t r : {EAX, EBX, ECX, ESI, EDI}) g_.emit.cache.forget_register(r);
    g_.emit.cache.forget_nonlocal();
    finish_emit(was_valid);
  } else {
    bool was_valid = cache_valid();
    g_.emit.emit_push_constant(static_cast<int32_t>(type_size(target)));
    finish_emit(was_valid);
    s_.spill_registers(mask_call_clobbered);
    was_valid = cache_valid();
    g_.emit_call_builtin(rtl_new_memory);
    for (uint8_t r : {EAX, ESI, EDI}) g_.emit.cache.forget_register(r);
    finish_emit(was_valid);
  }
  s_.spill_to_temp = saved_mode;
  s_.push_register(EAX);
  s_.top().coor = expr_coor(n);
}

// NEW(p): the new pointer stored into p.
void ExprGen::gen_new_statement(expr n) {
  expr variable = expr_word(n, 1);
  gen_new(n, expr_type(variable));
  gen_expr(variable);
  s_.swap_top_two();
  s_.emit_assign_top();
  s_.pop_values(1);
}

void ExprGen::gen_new_func(expr n) { gen_new(n, expr_type(n)); }

// DISPOSE(p): PUSH p; CALL #19. With a destructor p is pushed first (for
// #19), then the destructor's arguments, and the destructor is called with
// Self in EAX: directly (entry 2 bytes in), through its VMT slot
// (MOV ESI, [EAX+vmt]; CALL [ESI+slot]) or, for a numbered method,
// through the VMT's dispatcher (the pointer in EBX, ECX or EDX meanwhile).
void ExprGen::gen_dispose(expr n) {
  expr pointer = expr_word(n, 1);
  EntryRef dtor = expr_ref_word(n, new_method_word);
  bool saved_mode = s_.spill_to_temp;
  s_.spill_to_temp = true;
  gen_expr(pointer);
  if (dtor.unit == 0) {
    s_.emit_push_top(4);
    s_.pop_values(1);
  } else {
    const Image& mimg = member_image(dtor);
    uint32_t flags = mimg.u32(dtor.offs + mbr::FLAGS);
    CODEGEN_ASSERT(flags & mbr::F_DESTRUCTOR, expr_gen_module);
    EntryRef ptype = follow_ref(dtor, mbr::TYPE);
    CODEGEN_ASSERT((type_image(ptype).u32(ptype.offs + pt::ATTRIBUTES) & call_sequence_bits) == 0,
                   expr_gen_module);
    bool is_virtual = (flags & mbr::F_VIRTUAL) != 0, dynamic = is_virtual && (flags & mbr::F_NUMBERED);
    bool no_arguments = expr_word(n, new_argument_count) == 0;
    if (no_arguments && !dynamic) s_.move_top_to_register(EAX);
    else s_.load_top_into_register(mask_of({EBX, ECX, EDX}), 0);
    s_.emit_push_top(4);
    push_method_arguments(n, dtor);
    s_.spill_registers(mask_of({ESI, EDI}));
    if (!dynamic) s_.move_top_to_register(EAX);
    else s_.load_top_into_register(mask_of({EBX, ECX, EDX}), 0);
    uint8_t self = s_.top().base;
    s_.spill_registers(mask_call_clobbered & ~register_mask[self]);
    if (is_virtual) {
      EntryRef object = follow_ref(expr_type(pointer), td::TARGET);
      int32_t vmt_at = static_cast<int32_t>(type_image(object).u32(object.offs + objt::VMT_POINTER));
      CODEGEN_ASSERT(vmt_at >= 0, expr_gen_module);
      int32_t slot = static_cast<int32_t>(mimg.u32(dtor.offs + mbr::SLOT));
      g_.emit.emit_mov_reg_value(ESI, value_mem(self, vmt_at), 2);
      if (dynamic) {
        g_.emit.emit_mov_reg_value(EAX, value_const(slot), 2);
        emit_bytes({0xFF, 0x56, 0x04, static_cast<uint8_t>(0x90 + self)});  // CALL [ESI+4]; XCHG EAX, r
        emit_op_modrm(0xFE, 2, value_reg(self));
      } else {
        emit_op_modrm(0xFE, 2, value_mem(ESI, slot));
      }
    } else {
      g_.emit_call_routine(0, {mimg.u32(dtor.offs + mbr::ROUTINE), dtor.unit}, 2);
    }
    s_.pop_values(1);
    // The destructor may have changed its scratch registers and any memory.
    for (uint8_t r = 0; r < 8; ++r) s_.forget_register(r);
    s_.forget_nonlocal_cache();
    g_.cache.invalidate();
  }
  s_.spill_registers(mask_call_clobbered);
  bool was_valid = cache_valid();
  g_.emit_call_builtin(rtl_dispose_memory);
  for (uint8_t r : {EAX, ESI, EDI}) g_.emit.cache.forget_register(r);
  g_.emit.cache.forget_nonlocal();
  finish_emit(was_valid);
  s_.spill_to_temp = saved_mode;
}

// The child's value with the size of the node's type; no code.
void ExprGen::gen_retype(expr n) {
  expr arg = expr_arg(n);
  gen_expr(arg);
  uint32_t size = type_size(expr_type(n));
  // An ordinal seen as a wider compatible one (BYTEBOOL as LONGBOOL) is
  // extended: the bytes above it belong to something else.
  EntryRef from = expr_type(arg);
  if (size > s_.top().size && (size == 2 || size == 4) && type_kind(expr_type(n)) <= TYPE_ORDINAL &&
      type_kind(from) <= TYPE_ORDINAL)
    s_.load_top_into_register(mask_byte_registers, type_is_unsigned(from) ? 2 : 1);
  s_.top().size = size;
}

// Address of a procedure or method as a 4-byte value; under range checking
// it goes through ESI to run-time routine #24, which preserves ESI.
void ExprGen::gen_proc_address(expr n) {
  gen_expr(expr_arg(n));
  if (switches() & sw::R) {
    s_.top().size = 4;
    s_.restore_spilled(s_.top_handle());
    s_.move_top_to_register(ESI);
    lock(s_.top());
    s_.spill_registers(mask_call_clobbered & ~register_mask[ESI]);
    unlock(s_.top());
    bool was_valid = cache_valid();
    g_.emit_call_builtin(rtl_proc_address_check);
    for (uint8_t r : {EAX, EDI}) g_.emit.cache.forget_register(r);
    finish_emit(was_valid);
    s_.restore_spilled(s_.top_handle());
  }
  s_.top().size = 4;
}

// s1 + s2 + ... + sn into a 256-byte frame temporary: operand 1 copied by
// #13, every further operand appended by #14 (ESI the operand, EDI the
// temporary).
void ExprGen::gen_concat(expr n) {
  uint32_t count = expr_word(n, 1);
  CODEGEN_ASSERT(count >= 1, expr_gen_module);
  int32_t temp = g_.allocate_temp(string_temp_size);
  ANST result = value_frame_slot(temp, string_temp_size);
  result.coor = expr_coor(n);
  s_.push_value(result);
  for (uint32_t i = 0; i < count; ++i) {
    gen_address_to_register(expr_word(n, 2 + i), mask_byte_registers);
    s_.move_top_to_register(ESI);
    lock(s_.top());
    s_.push_value(value_frame_address(temp));
    s_.move_top_to_register(EDI);
    lock(s_.top());
    s_.spill_registers(register_mask[EAX]);
    unlock(s_.top());
    unlock(s_.second());
    s_.pop_values(2);
    g_.emit_call_builtin(i == 0 ? rtl_string_load : rtl_string_append);
    // The temporary and whatever the routine touched are no longer cached.
    for (uint8_t r = 0; r < 8; ++r) s_.forget_register(r);
    s_.forget_nonlocal_cache();
    g_.cache.invalidate();
  }
}

// EXIT, BREAK and CONTINUE.
void ExprGen::gen_jump_statement(expr n) {
  switch (expr_tag_of(n)) {
    case expr_tag::EXIT:
      if (exit_label == 0) exit_label = g_.jumps.label_new();
      gen_jump_to_label(exit_label, expr_coor(n));
      break;
    case expr_tag::BREAK:
      if (break_label != 0) break_used = true;
      gen_jump_to_label(break_label, expr_coor(n));
      break;
    case expr_tag::CONTINUE:
      if (continue_label != 0) continue_used = true;
      gen_jump_to_label(continue_label, expr_coor(n));
      break;
    default: CODEGEN_ASSERT(false, expr_gen_module);
  }
}

void ExprGen::gen_jump_to_label(uint32_t label, uint32_t coor) {
  if (label == 0) {
    report_error(coor, "No enclosing loop statement");
    return;
  }
  g_.jumps.emit_jmp(label);
}

// FAIL: XOR EAX, EAX (no instance) and off to the constructor's exit.
void ExprGen::gen_fail(uint32_t coor) {
  if (constructor_exit_label == 0) {
    report_error(coor, "fail allowed only in constructors");
    return;
  }
  s_.spill_register(EAX);
  bool was_valid = cache_valid();
  emit_bytes({0x33, 0xC0});
  g_.emit.cache.forget_register(EAX);
  finish_emit(was_valid);
  g_.jumps.emit_jmp(constructor_exit_label);
}

}  // namespace orvpc
