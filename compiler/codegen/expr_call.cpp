// Calls in the calling conventions of the attribute word, field
// selection, range-checked conversions and conversions to real.
#include "codegen_error.h"
#include "driver/switches.h"
#include "expr_gen.h"
#include "frontend/scanner.h"
#include "frontend/types.h"

namespace orvpc {

using namespace x86;

namespace {

constexpr int max_call_params = 64;

// 1 in EAX, 2 in a temporary whose address is passed, 3 in ST(0).
int function_result_kind(EntryRef result) {
  uint8_t kind = type_kind(result);
  if (kind == TYPE_REAL) return 3;
  return kind > TYPE_POINTER ? 2 : 1;
}


// Ancestor chains come from unit images; a longer chain is a broken image.
constexpr int max_ancestor_depth = 1024;

// Offset of the VMT pointer in an instance; an interface value points at
// its method-table pointer.
int32_t vmt_pointer_offset(EntryRef instance_type) {
  if (type_kind(instance_type) == TYPE_INTERFACE) return 0;
  int32_t at = static_cast<int32_t>(type_image(instance_type).u32(instance_type.offs + objt::VMT_POINTER));
  CODEGEN_ASSERT(at >= 0, expr_gen_module);
  return at;
}

uint32_t count_newlines(const uint8_t* from, const uint8_t* to) {
  uint32_t n = 0;
  for (const uint8_t* p = from; p < to; ++p) n += *p == '\n';
  return n;
}

uint32_t attribute_word(EntryRef proc_type) {
  return type_image(proc_type).u32(proc_type.offs + pt::ATTRIBUTES);
}

}  // namespace

// Line record of kind 3 at the current code offset. A position inside the
// scanner's buffer gets its line by counting the line breaks between it
// and the current token (the nodes of an expression lie close to it); any
// other position takes the current token's line and offset.
void ExprGen::add_call_line_record(uint32_t coor) {
  if (!(switches() & sw::D)) return;
  const ScanState& s = scan();
  uint32_t line = s.token_line + 1;
  uint32_t size = s.buf_start ? static_cast<uint32_t>(s.buf_end - s.buf_start) : 0;
  uint32_t token = s.token_position > s.pos_base ? s.token_position - s.pos_base - 1 : 0;
  if (token > size) token = size;
  uint32_t offset = token;
  if (s.buf_start && coor > s.pos_base && coor - s.pos_base - 1 <= size) {
    offset = coor - s.pos_base - 1;
    if (offset < token) {
      uint32_t back = count_newlines(s.buf_start + offset, s.buf_start + token);
      line = back < line ? line - back : 1;
    } else {
      line += count_newlines(s.buf_start + token, s.buf_start + offset);
    }
  }
  g_.add_line_record(line, offset, line_kind_call);
}

// ADD ESP, n: 83 C4 ib (n < 128) or 81 C4 id.
void ExprGen::emit_stack_cleanup(uint32_t n) {
  if (n == 0) return;
  bool was_valid = cache_valid();
  g_.emit.emit_alu_immediate(ADD, value_reg(ESP), value_const(static_cast<int32_t>(n)));
  finish_emit(was_valid);
}

void ExprGen::push_one_argument(expr arg, uint32_t mode, EntryRef ptype, uint32_t* mask, uint32_t* shift,
                                uint32_t* bytes) {
  uint8_t kind = type_kind(ptype);
  uint32_t code = 3;
  if (kind == TYPE_OPEN_ARRAY) {
    *bytes += push_open_array(arg, ptype);
  } else if (kind == TYPE_OPEN_STRING) {
    *bytes += push_pair_argument(arg);
  } else if (param_passed_by_value(ptype, mode)) {
    gen_expr(arg);
    uint32_t size = type_size(ptype);
    code = type_kind(ptype) == TYPE_POINTER ? 3 : 1;
    if (size <= 4) {
      s_.top().size = s_.top().tag == VAL_TAG_FPU ? size : s_.top().size;
      s_.emit_push_top(4);
      s_.pop_values(1);
      *bytes += 4;
    } else {
      uint32_t h = (size + 3) & ~3u;
      bool was_valid = cache_valid();
      g_.emit.emit_alu_immediate(SUB, value_reg(ESP), value_const(static_cast<int32_t>(h)));
      finish_emit(was_valid);
      ANST dst = value_mem(ESP, 0, size);
      if (kind == TYPE_REAL && size != 6) {
        s_.fpu_load_top();
        s_.push_value(dst);
        s_.fpu_store_top();
        s_.pop_values(1);
      } else {
        s_.top().size = size;
        s_.materialize_top();
        ANST src = s_.top();
        s_.pop_values(1);
        s_.assign_value(dst, src);
      }
      *bytes += h;
    }
  } else {
    gen_address_to_register(arg, mask_byte_registers);
    if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
    s_.emit_push_top(4);
    s_.pop_values(1);
    *bytes += 4;
  }
  *mask |= code << *shift;
  *shift += 2;
}

// An array passed as an open array (ARR2OPN): the High values (and for
// several dimensions the element sizes first), then the address. An open
// array passed on: its descriptor words from the last down to the pointer.
uint32_t ExprGen::push_open_array(expr arg, EntryRef ptype) {
  const Image& timg = type_image(ptype);
  bool simple = timg.u32(ptype.offs + td::SIMPLE) != 0;
  uint32_t dims = timg.u32(ptype.offs + td::DIMENSIONS);
  uint32_t pushed = 0;
  if (expr_tag_of(arg) == expr_tag::ARR2OPN) {
    uint32_t n = expr_word(arg, 2);
    if (simple) {
      CODEGEN_ASSERT(n == 1, expr_gen_module);
      g_.emit.emit_push_constant(static_cast<int32_t>(expr_word(arg, 3)) - 1);
      pushed = 4;
    } else {
      uint32_t size = type_size(follow_ref(ptype, td::ELEMENT));
      for (uint32_t i = n; i-- > 0;) {
        g_.emit.emit_push_constant(static_cast<int32_t>(size));
        size *= expr_word(arg, 3 + i);
      }
      for (uint32_t i = n; i-- > 0;) g_.emit.emit_push_constant(static_cast<int32_t>(expr_word(arg, 3 + i)) - 1);
      pushed = 8 * n;
    }
    gen_address_to_register(expr_word(arg, 1), mask_byte_registers);
    if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
    s_.emit_push_top(4);
    s_.pop_values(1);
    return pushed + 4;
  }
  gen_expr(arg);
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  uint32_t words = 1 + (simple ? 1 : 2 * dims);
  ANST slot = s_.top();
  for (uint32_t w = words; w-- > 0;) {
    ANST word = slot;
    word.offs += static_cast<int32_t>(4 * w);
    word.size = 4;
    s_.push_value(word);
    s_.emit_push_top(4);
    s_.pop_values(1);
  }
  s_.pop_values(1);
  return 4 * words;
}

// Open string: STR2OPN pushes the maximum length, then the address;
// otherwise the 8-byte value, its high word first.
uint32_t ExprGen::push_pair_argument(expr arg) {
  if (expr_tag_of(arg) == expr_tag::STR2OPN) {
    expr str = expr_a(arg);
    EntryRef t = expr_type(str);
    g_.emit.emit_push_constant(static_cast<int32_t>(type_image(t).u32(t.offs + td::MAX_LEN)));
    gen_address_to_register(str, mask_byte_registers);
    if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask_byte_registers, 0);
    s_.emit_push_top(4);
    s_.pop_values(1);
    return 8;
  }
  gen_expr(arg);
  s_.materialize_top();
  ANST v = s_.top();
  for (int32_t w : {4, 0}) {
    ANST word = v;
    word.offs += w;
    word.size = 4;
    s_.push_value(word);
    s_.emit_push_top(4);
    s_.pop_values(1);
  }
  s_.pop_values(1);
  return 8;
}

uint32_t ExprGen::push_call_arguments(expr call, uint32_t convention, uint32_t* mask_out) {
  CODEGEN_ASSERT(s_.spill_to_temp, expr_gen_module);
  EntryRef ptype = expr_type(expr_word(call, 1));
  const Image& timg = type_image(ptype);
  uint32_t n = expr_word(call, 2);
  if (n > max_call_params) codegen_fail(expr_coor(call), "expression too complex");
  EntryRef types[max_call_params];
  uint32_t p = timg.u32(ptype.offs + pt::FIRST_PARAM);
  for (uint32_t i = 0; i < n; ++i) {
    CODEGEN_ASSERT(p != 0, expr_gen_module);
    types[i] = rebase_ref(ptype.unit, load_ref(timg, p + param::TYPE));
    p = timg.u32(p + param::NEXT);
  }
  uint32_t bytes = 0, shift = 0;
  *mask_out = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t i = (convention & attr::LAST_FIRST) ? n - 1 - k : k;
    push_one_argument(expr_word(call, 3 + 2 * i), expr_word(call, 4 + 2 * i), types[i], mask_out, &shift,
                      &bytes);
  }
  return bytes;
}

// Named routine: CALL rel32. Method-pointer value: XCHG r, EBP; CALL [code];
// MOV EBP, r. Other procedure values: CALL r/m (FF /2). A line record of
// kind 3 stands right before each CALL.
uint32_t ExprGen::emit_call(uint32_t mask, uint32_t convention, expr call) {
  expr target = expr_word(call, 1);
  uint32_t coor = expr_coor(call);
  if (expr_tag_of(target) == expr_tag::PROC_VALUE) {
    EntryRef routine = expr_ref_word(target, 1);
    add_call_line_record(coor);
    g_.emit_call_routine(mask, {routine.offs, routine.unit}, 0);
    return 0;
  }
  if (expr_tag_of(target) == expr_tag::METHOD) return emit_method_call(mask, convention, target, coor);
  if (convention & attr::SIXTEEN_BIT)
    codegen_fail(coor, "dynamic calling of 16 bit procedure not implemented");
  gen_expr(expr_tag_of(target) == expr_tag::DEREF_PROC ? expr_arg(target) : target);
  uint32_t pushed = 0;
  if (convention & attr::METHOD_POINTER) {
    s_.materialize_top();
    ANST code_word = s_.top();
    code_word.size = 4;
    ANST self = code_word;
    self.offs += 4;
    lock(code_word);
    uint8_t r = s_.allocate_register(0x0E);
    unlock(code_word);
    g_.emit.emit_mov_reg_value(r, self, 2);
    // SELF pushed as by a direct call: the method removes it.
    if (convention & attr::PUSH_SELF) {
      emit_bytes({static_cast<uint8_t>(0x50 + r)});
      pushed = 4;
    }
    if (code_word.base == EBP) code_word.base = r;
    if (code_word.indx == EBP) code_word.indx = r;
    emit_bytes({0x87, static_cast<uint8_t>(0xE8 + r)});
    add_call_line_record(coor);
    emit_op_modrm(0xFE, 2, code_word);
    emit_bytes({0x8B, static_cast<uint8_t>(0xE8 + r)});
  } else {
    if (s_.top().tag == VAL_TAG_CONST || s_.top().tag == VAL_TAG_ADDR)
      s_.load_top_into_register(mask_allocatable, 0);
    ANST v = s_.top();
    v.size = 4;
    add_call_line_record(coor);
    emit_op_modrm(0xFE, 2, v);
  }
  s_.pop_values(1);
  g_.cache.invalidate();
  return pushed;
}

// Self of a method call into a register (EAX when mask is 0): an
// interface value as it is, an object instance by its address.
void ExprGen::load_self(expr instance, uint8_t mask) {
  if (type_kind(expr_type(instance)) == TYPE_INTERFACE) gen_expr(instance);
  else gen_address_to_register(instance, mask_byte_registers);
  if (mask) s_.load_top_into_register(mask, 0);
  else s_.move_top_to_register(EAX);
}

// Constructor set-up: the VMT address of the instance's type into its VMT
// pointer field, and into every interface field (the type's own entries,
// then each ancestor's) the address of that interface's table in the VMT.
void ExprGen::emit_constructor_setup(EntryRef object, uint8_t self) {
  CODEGEN_ASSERT(type_kind(object) == TYPE_OBJECT, expr_gen_module);
  const Image& img = type_image(object);
  int32_t vmt_at = static_cast<int32_t>(img.u32(object.offs + objt::VMT_POINTER));
  EntryRef vmt = follow_ref(object, objt::VMT_BLOCK);
  CODEGEN_ASSERT((img.u8(object.offs + objt::FLAGS) & objt::HAS_VMT) && vmt_at >= 0 && vmt.offs != 0,
                 expr_gen_module);
  bool was_valid = cache_valid();
  auto store_vmt_address = [&](int32_t field, uint32_t addend) {
    ANST address = value_const(static_cast<int32_t>(addend));
    address.flags = reloc_block;
    address.target = {vmt.offs, vmt.unit};
    g_.emit.emit_store_constant(value_mem(self, field), address);
  };
  store_vmt_address(vmt_at, 0);
  EntryRef t = object;
  for (int depth = 0;; ++depth) {
    CODEGEN_ASSERT(depth < max_ancestor_depth && type_kind(t) == TYPE_OBJECT, expr_gen_module);
    const Image& timg = type_image(t);
    uint32_t n = timg.u32(t.offs + objt::IFACE_COUNT);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t e = t.offs + objt::IFACES + objt::IFACE_ENTRY_SIZE * i;
      store_vmt_address(static_cast<int32_t>(timg.u32(e + objt::IE_FIELD)), timg.u32(e + objt::IE_TABLE));
    }
    if (!(timg.u8(t.offs + objt::FLAGS) & objt::HAS_ANCESTOR)) break;
    t = follow_ref(t, objt::ANCESTOR);
  }
  finish_emit(was_valid);
}

// Self in EAX (EBX, ECX or EDX for a dynamic method); static calls enter
// 2 bytes after the start (CALL rel32, addend 2); virtual ones CALL
// [ESI + slot] with ESI = the VMT pointer ([Self] for an interface);
// dynamic ones ask the VMT's dispatcher: MOV EAX, number; CALL [ESI+4];
// XCHG EAX, r; CALL r.
uint32_t ExprGen::emit_method_call(uint32_t mask, uint32_t convention, expr method, uint32_t coor) {
  expr instance = expr_word(method, 1);
  EntryRef instance_type = expr_type(instance);
  EntryRef member{expr_word(method, 4), expr_word(method, 2)};
  const Image& mimg = *image_of_ref(member);
  uint32_t flags = mimg.u32(member.offs + mbr::FLAGS);
  bool inherited = expr_word(method, 3) != 0;
  bool is_static = inherited || !(flags & mbr::F_VIRTUAL);
  bool dynamic = !is_static && (flags & mbr::F_NUMBERED);
  load_self(instance, dynamic ? 0x0E : 0);
  uint8_t self = s_.top().base;
  uint32_t pushed = 0;
  if (convention & attr::PUSH_SELF) {
    s_.emit_push_top(4);
    pushed = 4;
  }
  if ((flags & mbr::F_CONSTRUCTOR) && !inherited) emit_constructor_setup(instance_type, self);
  if (is_static) {
    add_call_line_record(coor);
    g_.emit_call_routine(mask, {mimg.u32(member.offs + mbr::ROUTINE), member.unit}, 2);
  } else {
    int32_t vmt_at = vmt_pointer_offset(instance_type);
    lock(s_.top());
    s_.spill_register(ESI);
    g_.emit.emit_mov_reg_value(ESI, value_mem(self, vmt_at), 2);
    int32_t slot = static_cast<int32_t>(mimg.u32(member.offs + mbr::SLOT));
    if (dynamic) {
      s_.spill_register(EAX);
      g_.emit.emit_mov_reg_value(EAX, value_const(slot), 2);
      emit_bytes({0xFF, 0x56, 0x04, static_cast<uint8_t>(0x90 + self)});
      add_call_line_record(coor);
      emit_op_modrm(0xFE, 2, value_reg(self));
    } else {
      add_call_line_record(coor);
      emit_op_modrm(0xFE, 2, value_mem(ESI, slot));
    }
    unlock(s_.top());
  }
  s_.pop_values(1);
  g_.cache.invalidate();
  return pushed;
}

// The code address of a method designator into a register: static
// methods their routine's address, virtual ones the VMT slot, dynamic ones
// the dispatcher's answer; those two hold the entry (start + 2), which
// SUB r, 2 turns back into the start when asked.
void ExprGen::load_method_address(expr method, uint8_t self, bool subtract_entry) {
  EntryRef member{expr_word(method, 4), expr_word(method, 2)};
  const Image& mimg = *image_of_ref(member);
  uint32_t flags = mimg.u32(member.offs + mbr::FLAGS);
  if (expr_word(method, 3) != 0 || !(flags & mbr::F_VIRTUAL)) {
    ANST c = value_const(0, 4);
    c.flags = reloc_routine;
    c.target = {mimg.u32(member.offs + mbr::ROUTINE), member.unit};
    s_.push_value(c);
    s_.load_top_into_register(mask_allocatable, 0);
    return;
  }
  int32_t vmt_at = vmt_pointer_offset(expr_type(expr_word(method, 1)));
  int32_t slot = static_cast<int32_t>(mimg.u32(member.offs + mbr::SLOT));
  lock(value_reg(self));
  s_.spill_register(ESI);
  g_.emit.emit_mov_reg_value(ESI, value_mem(self, vmt_at), 2);
  if (flags & mbr::F_NUMBERED) {
    s_.spill_register(EAX);
    g_.emit.emit_mov_reg_value(EAX, value_const(slot), 2);
    emit_bytes({0xFF, 0x56, 0x04});
    s_.push_register(EAX);
  } else {
    s_.push_value(value_mem(ESI, slot));
    s_.load_top_into_register(mask_allocatable, 0);
  }
  unlock(value_reg(self));
  g_.cache.invalidate();
  if (subtract_entry) g_.emit.emit_alu_immediate(SUB, s_.top(), value_const(2));
}

// An 8-byte temporary: the code address, then Self.
void ExprGen::gen_method_designator(expr n) {
  int32_t temp = g_.allocate_temp(8);
  // Self stays out of ESI (the VMT pointer) and EAX (the dispatcher's answer).
  load_self(expr_word(n, 1), mask_allocatable & ~(register_mask[ESI] | register_mask[EAX]));
  uint8_t self = s_.top().base;
  load_method_address(n, self, true);
  s_.assign_value(value_frame_slot(temp, 4), s_.top());
  s_.pop_values(1);
  s_.assign_value(value_frame_slot(temp + 4, 4), s_.top());
  s_.pop_values(1);
  s_.push_frame_slot(temp, 8);
  s_.top().coor = expr_coor(n);
}

// The VMT pointer field of an object instance (TYPEOF); SIZEOF reads the
// instance size from the VMT's first word.
void ExprGen::gen_vmt_pointer(expr instance) {
  EntryRef object = expr_type(instance);
  CODEGEN_ASSERT(type_kind(object) == TYPE_OBJECT, expr_gen_module);
  int32_t vmt_at = static_cast<int32_t>(type_image(object).u32(object.offs + objt::VMT_POINTER));
  CODEGEN_ASSERT(vmt_at >= 0, expr_gen_module);
  gen_expr(instance);
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  s_.top().offs += vmt_at;
  s_.top().size = 4;
}

void ExprGen::gen_call(expr n, bool is_function) {
  bool saved_mode = s_.spill_to_temp;
  s_.spill_to_temp = true;
  EntryRef ptype = expr_type(expr_word(n, 1));
  uint32_t conv = attribute_word(ptype);
  if (conv & attr::CLOBBERS_ABCD) {
    s_.spill_registers(mask_byte_registers);
    s_.used_registers |= mask_byte_registers;
  } else {
    s_.spill_registers(mask_call_clobbered);
  }
  int result_kind = 0;
  int32_t result_temp = 0;
  EntryRef result;
  if (is_function) {
    result = type_kind(ptype) == TYPE_FUNC ? follow_ref(ptype, pt::RESULT)
                                           : expr_type(n);
    result_kind = function_result_kind(result);
  }
  auto push_result_address = [&]() {
    result_temp = g_.allocate_temp(type_size(result));
    s_.push_value(value_frame_address(result_temp));
    s_.load_top_into_register(mask_byte_registers, 0);
    s_.emit_push_top(4);
    s_.pop_values(1);
  };
  uint32_t mask = 0, bytes = 0;
  if (result_kind == 2 && !(conv & attr::LAST_FIRST)) push_result_address(), bytes += 4;
  bytes += push_call_arguments(n, conv, &mask);
  if (result_kind == 2 && (conv & attr::LAST_FIRST)) push_result_address(), bytes += 4;
  // an outer operand brought back while the arguments were computed goes
  // out again: the callee may change its register
  s_.spill_registers((conv & attr::CLOBBERS_ABCD) ? mask_byte_registers : mask_call_clobbered);
  bytes += emit_call(mask, conv, n);
  uint32_t field = conv & attr::CLEANUP;
  if (field == attr::CALLER_CLEANS) emit_stack_cleanup(bytes);
  else if (field != 0) emit_stack_cleanup(field / 4);
  if (!is_function && (conv & attr::IO_CHECK)) emit_io_check();
  // The callee may have changed its scratch registers and any memory.
  for (uint8_t r = 0; r < 8; ++r) s_.forget_register(r);
  s_.forget_nonlocal_cache();
  s_.spill_to_temp = saved_mode;
  if (!is_function) return;
  uint32_t size = type_size(result);
  if (result_kind == 1) {
    s_.push_register(EAX, size);
  } else if (result_kind == 3) {
    ANST f;
    f.tag = VAL_TAG_FPU;
    f.size = size;
    s_.push_value(f);
  } else {
    s_.push_frame_slot(result_temp, size);
  }
  s_.top().coor = expr_coor(n);
}

// ---- fields, ranges, conversions ------------------------------------------------------

void ExprGen::gen_field_select(expr n) {
  gen_expr(expr_a(n));
  ANST& v = s_.top();
  CODEGEN_ASSERT(v.tag == VAL_TAG_MEM, expr_gen_module);
  v.offs += static_cast<int32_t>(expr_word(n, 2));
  v.size = type_size(expr_type(n));
}

// BOUND r, [pair] (62 /r with a tag-2 field) or PUSH r, low, high; CALL #20.
void ExprGen::emit_range_check(bool is_unsigned, int32_t low, int32_t high, EntryRef bounds_block) {
  if (!(switches() & sw::R)) return;
  ANST v = s_.top();
  CODEGEN_ASSERT(v.tag == VAL_TAG_REG, expr_gen_module);
  uint8_t r = v.base;
  bool was_valid = cache_valid();
  if (bounds_block.offs != 0) {
    emit_bytes({0x62, static_cast<uint8_t>(r * 8 + 5), 0, 0, 0, 0});
    g_.add_fixup_tag2({bounds_block.offs, bounds_block.unit});
  } else if (is_unsigned && (high < low || (low < 0 && high >= 0))) {
    if (low == 0 && high == -1) return;
    emit_bytes({static_cast<uint8_t>(0x50 + r)});
    g_.emit.emit_push_constant(low);
    g_.emit.emit_push_constant(high);
    g_.emit_call_builtin(rtl::RANGE_CHECK);
  } else {
    int32_t pair[2] = {low, high};
    uint32_t at = g_.data_append(pair, 8);
    emit_bytes({0x62});
    g_.emit_modrm_const_data(r, static_cast<int32_t>(at));
  }
  finish_emit(was_valid);
}

void ExprGen::gen_cast_range(expr n) {
  int32_t low = static_cast<int32_t>(expr_word(n, 2)), high = static_cast<int32_t>(expr_word(n, 3));
  bool dst_unsigned = expr_word(n, 4) != 0, src_unsigned = expr_word(n, 5) != 0;
  uint32_t dst_size = expr_word(n, 6);
  EntryRef bounds = expr_ref_word(n, 7);
  gen_expr(expr_word(n, 1));
  uint32_t src_size = s_.top().size;
  bool check = (switches() & sw::R) != 0;
  if (src_size < dst_size || check) {
    uint8_t widening = src_size < 4 ? (src_unsigned ? 2 : 1) : 0;
    s_.load_top_into_register(mask_byte_registers, widening);
    emit_range_check(dst_unsigned, low, high, bounds);
  }
  s_.top().size = dst_size;
}

void ExprGen::gen_int_to_real(expr n) {
  gen_expr(expr_word(n, 1));
  if (expr_word(n, 2) != 0) s_.int_to_fpu_top(expr_word(n, 3) != 0);
  else s_.fpu_load_top();
  s_.top().size = type_size(expr_type(n));
}

// A character array of n bytes as a string of size m: the array's address
// in ESI, a temporary of m bytes in EDI, min(n, m - 1) pushed, #15.
void ExprGen::gen_string_resize(expr n) {
  expr arg = expr_word(n, 1);
  uint32_t chars = type_size(expr_type(arg)), m = type_size(expr_type(n));
  gen_address_to_register(arg, mask_byte_registers);
  s_.move_top_to_register(ESI);
  lock(s_.top());
  int32_t temp = g_.allocate_temp(m);
  s_.push_value(value_frame_address(temp));
  s_.move_top_to_register(EDI);
  lock(s_.top());
  g_.emit.emit_push_constant(static_cast<int32_t>(chars < m - 1 ? chars : m - 1));
  unlock(s_.top());
  unlock(s_.second());
  s_.pop_values(2);
  s_.spill_registers(mask_call_clobbered);
  g_.emit_call_builtin(rtl::CHARS_TO_STRING);
  g_.cache.invalidate();
  s_.push_frame_slot(temp, m);
  s_.top().coor = expr_coor(n);
}

}  // namespace orvpc
