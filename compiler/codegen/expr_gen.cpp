// Expression dispatch, simple statements, operand order, leaf operands and
// assignments.
#include "expr_gen.h"

#include <cstring>

#include "codegen_error.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "frontend/ident.h"
#include "frontend/types.h"

namespace orvpc {

using namespace x86;

// Pointers count as unsigned without a look at their descriptor, types that are not ordinal answer
// false, and an ordinal answers by the UNSIGNED byte of its own image. gen_mixed_compare relies on
// this to find which operand gets the extra TEST of its top bit.
bool type_is_unsigned(EntryRef t) {
  uint8_t kind = type_kind(t);
  if (kind == TYPE_POINTER) return true;
  if (kind != TYPE_ORDINAL_ANY && kind != TYPE_ORDINAL) return false;
  return type_image(t).u8(t.offs + td::UNSIGNED) != 0;
}

// Widening class: 0 none (4 bytes or not ordinal), 1 sign, 2 zero.
uint8_t load_class_of(EntryRef t) {
  uint8_t kind = type_kind(t);
  if (kind != TYPE_ORDINAL_ANY && kind != TYPE_ORDINAL) return 0;
  return OperandStack::integer_load_class(t);
}

uint32_t ExprGen::switches() const { return compiler_switches.current; }

// ---- raw emission --------------------------------------------------------------

void ExprGen::emit_bytes(std::initializer_list<uint8_t> bytes) {
  // Space for the whole sequence is reserved once, before the first byte, so an instruction given
  // as several bytes goes out in one piece under the current position.
  g_.code.reserve(bytes.size(), g_.current_position);
  for (uint8_t b : bytes) g_.code.put8(b);
}

// (66) opcode|w /reg_field through the encoder, keeping the cache's view.
void ExprGen::emit_op_modrm(uint8_t opcode, uint8_t reg_field, const ANST& v) {
  g_.emit.emit_op_modrm(opcode, reg_field, v);
}

// After code emitted outside the operand layer: forget what the encoders
// reported and keep the cache valid when it was valid before.
void ExprGen::finish_emit(bool was_valid) {
  // ev is a reference into the encoder, so clearing it below uses up the events; left in place,
  // they would be applied again after the next instruction.
  RegisterCacheEvents& ev = g_.emit.cache;
  for (uint8_t r = 0; r < 8; ++r)
    if (ev.forgotten & (1u << r)) s_.forget_register(r);
  if (ev.nonlocal_forgets) s_.forget_nonlocal_cache();
  ev = {};
  // Moving valid_at to the cursor carries the cache's validity over the bytes just emitted. The
  // caller therefore has to sample cache_valid() before it emits; when that was false, valid_at
  // stays where it is.
  if (was_valid) g_.cache.valid_at = g_.code.cursor();
}

// With two or more entries the handle of the one below the top is passed, with a single entry its
// own, and an empty stack is left alone. Callers copy s_.top() and s_.second() only after this,
// because restoring an entry can change where it lives.
void ExprGen::reload_top_two() {
  if (s_.depth() >= 2) s_.restore_spilled(s_.top_handle() + 1);
  else if (s_.depth() == 1) s_.restore_spilled(s_.top_handle());
}

// Loads the entry below the top into a register; the top stays where it is.
void ExprGen::load_second_into_register(uint8_t mask, uint8_t widening) {
  // load_top_into_register works on the top alone, hence the two swaps. Loading one entry can push
  // the other out of its register, so both are brought back before returning.
  s_.swap_top_two();
  s_.load_top_into_register(mask, widening);
  s_.swap_top_two();
  reload_top_two();
}

// ---- dispatch -----------------------------------------------------------------

void ExprGen::gen_expr(expr n) {
  gen_expr_dispatch(n);
  // A comparison comes out of the dispatch as a condition in the CPU flags, which the next
  // arithmetic instruction would overwrite. It is turned into a register value here, so callers of
  // gen_expr don't meet VAL_TAG_FLAGS; code that wants the bare condition has to call
  // gen_expr_dispatch.
  if (s_.top().tag == VAL_TAG_FLAGS) condition_to_register(s_.allocate_register(mask_byte_registers));
}

// A handler leaves its result on top of the operand stack and reaches its operands by recursing
// through gen_expr. Whoever asked for the value pops it. A tag without a case stops generation
// with the tag's number in the message.
void ExprGen::gen_expr_dispatch(expr n) {
  using T = expr_tag;
  g_.set_position(expr_coor(n));
  switch (expr_tag_of(n)) {
    case T::CONST: gen_const(n); break;
    case T::NIL: gen_nil(n); break;
    case T::VAR: gen_var(n); break;
    case T::VAR_ADDR: gen_var_address(n); break;
    case T::STATIC_VAR: gen_global_var(n, false); break;
    case T::STATIC_ADDR: gen_global_var(n, true); break;
    case T::PROC_ADDR: gen_code_address(n); break;
    case T::PROC_VALUE: gen_proc_const(n); break;
    case T::DEREF_PROC:
    case T::CAST_PROC_VAL: gen_deref_proc(n); break;
    case T::LINK_ADDR: {
      // The 0 is only an offset; the reloc_error_table flag is what makes the entry an address
      // once relocation is applied.
      ANST c = value_const(0, 4);
      c.flags = reloc_error_table;
      c.coor = expr_coor(n);
      s_.push_value(c);
      break;
    }
    case T::OP_ADD: gen_int_binop(n, ADD); break;
    case T::OP_SUB: gen_int_binop(n, SUB); break;
    case T::OP_AND: gen_int_binop(n, AND); break;
    case T::OP_OR: gen_int_binop(n, OR); break;
    case T::OP_XOR:
    case T::OP_XOR_LOG: gen_int_binop(n, XOR); break;
    case T::OP_MUL: gen_mul(n); break;
    case T::OP_DIV: gen_div_mod(n, true); break;
    case T::OP_MOD: gen_div_mod(n, false); break;
    case T::OP_SHL: gen_shift(n, true); break;
    case T::OP_SHR: gen_shift(n, false); break;
    case T::OP_AND_LOG:
    case T::OP_OR_LOG:
    case T::OP_NOT_LOG: gen_logical_value(n); break;
    case T::CALL_FUNC: gen_call(n, true); break;
    case T::METHOD: gen_method_designator(n); break;
    case T::TYPEOF: gen_vmt_pointer(expr_arg(n)); break;
    case T::SIZEOF:
      // The VMT pointer is brought into a register and the entry is then retagged as memory at
      // that register. The result is thus read from the VMT at run time, and the load itself is
      // left to whoever uses the entry.
      gen_vmt_pointer(expr_arg(n));
      s_.load_top_into_register(mask_allocatable, 0);
      s_.top().tag = VAL_TAG_MEM;
      s_.top().flags = val_storable;
      break;
    case T::SIZEOF_OPNARR: gen_sizeof_open_array(n); break;
    case T::SIZEOF_OPNSTR: gen_sizeof_open_string(n); break;
    case T::LITERAL_ADDR: gen_literal_address(n); break;
    case T::FIELD: gen_field_select(n); break;
    case T::CAST_RANGE: gen_cast_range(n); break;
    case T::CAST_REAL: gen_int_to_real(n); break;
    case T::ARR2STR: gen_string_resize(n); break;
    case T::RETYPE: gen_retype(n); break;
    case T::REF_PROC:
    case T::CAST_PROC_ADDR: gen_proc_address(n); break;
    case T::STR_CONCAT: gen_concat(n); break;
    case T::NEW_FUNC: gen_new_func(n); break;
    case T::OP_NEG:
    case T::OP_NOT_INT:
    case T::ISQR:
    case T::USQR: gen_unary(n); break;
    case T::IABS: gen_iabs(n); break;
    case T::SUCC: gen_succ_pred(n, true); break;
    case T::PRED: gen_succ_pred(n, false); break;
    case T::OP_CMP: gen_int_compare(n); break;
    case T::OP_CMP_MIXED: gen_mixed_compare(n); break;
    case T::OP_FCMP: gen_real_compare(n); break;
    case T::OP_SCMP: gen_string_compare(n); break;
    // gen_real_binop adds 1 to the byte given here and puts DE before it, so the table holds the
    // ST(0) forms: 0xC0 becomes DE C1 and 0xE8 becomes DE E9.
    case T::OP_FADD: gen_real_binop(n, 0xC0); break;
    case T::OP_FSUB: gen_real_binop(n, 0xE8); break;
    case T::OP_FMUL: gen_real_binop(n, 0xC8); break;
    case T::OP_FDIV: gen_real_binop(n, 0xF8); break;
    case T::OP_FNEG: gen_real_unary(n, 0xE0); break;
    case T::FABS: gen_real_unary(n, 0xE1); break;
    // 0xC8 also makes gen_real_unary change its first byte from D9 to D8, so the square is ST
    // multiplied by itself and needs no second load.
    case T::FSQR: gen_real_unary(n, 0xC8); break;
    case T::ROUND: gen_round_trunc(n, true); break;
    case T::TRUNC: gen_round_trunc(n, false); break;
    case T::INDEX:
    case T::INDEX_OPNARR:
    case T::INDEX_OPNSTR:
    case T::INDEX_PTR: gen_index(n); break;
    case T::DEREF: gen_deref(n); break;
    case T::REF: gen_ref(n); break;
    // The conversion emits nothing of its own: the string operand's entry is passed on as it is.
    case T::STR2OPN: gen_expr(expr_a(n)); break;
    case T::FILEPOS:
    case T::FILESIZE:
    case T::EOF_:
    case T::TEXT_EOF:
    case T::EOLN: gen_file_function(n); break;
    case T::OPNSTR_HIGH:
    case T::OPNARR_HIGH: gen_open_bound(n); break;
    case T::OPN2STR: gen_open_string_view(n); break;
    case T::SAVED_VALUE: gen_saved_value(n); break;
    case T::OP_IN: gen_in(n); break;
    case T::PTR: gen_ptr(n); break;
    case T::MEM: gen_mem(n, 1); break;
    case T::MEMW: gen_mem(n, 2); break;
    case T::MEMD:
    case T::MEML: gen_mem(n, 4); break;
    case T::PORT: gen_port_read(n, 1); break;
    case T::PORTW: gen_port_read(n, 2); break;
    case T::PORTD: gen_port_read(n, 4); break;
    case T::SEQ: gen_seq(n); break;
    case T::CAST_SET: gen_set_convert(n); break;
    case T::SET_CONS: gen_set_constructor(n); break;
    case T::SET_ADD: gen_set_arith(n, 31); break;
    case T::SET_SUB: gen_set_arith(n, 32); break;
    case T::SET_MUL: gen_set_arith(n, 33); break;
    case T::SET_EQ:
    case T::SET_NE: gen_set_equal(n); break;
    case T::SET_LE:
    case T::SET_GE: gen_set_subset(n); break;
    case T::VAL_INT: gen_val(n, false); break;
    case T::VAL_REAL: gen_val(n, true); break;
    default:
      codegen_fail(expr_coor(n), "Internal error: invalid expr tag: %d", static_cast<int>(expr_tag_of(n)));
  }
  // The result may have been spilled while the handler was still working, and callers look at
  // s_.top() straight away, so it is restored here. The depth test keeps an empty stack from being
  // asked for its top.
  if (s_.depth() > 0) s_.restore_spilled(s_.top_handle());
}

// The FPU has only eight stack registers, so a real result nobody stores must be popped from the
// hardware too. Only the FPU side is handled here; the operand entry remains, and the caller pops
// it afterwards.
void ExprGen::discard_fpu_value() {
  if (s_.top().tag != VAL_TAG_FPU) return;
  bool was_valid = cache_valid();
  emit_bytes({0xDD, 0xD8});  // FSTP ST(0)
  finish_emit(was_valid);
}

// Generates one statement and checks that it leaves no register in use. A bare name of a
// parameterless procedure is replaced by a call node before the switch, so it takes the path of a
// written call.
void ExprGen::gen_statement(expr n) {
  using T = expr_tag;
  g_.set_position(expr_coor(n));
  if (expr_is_parameterless_proc(n)) n = expr_new_call(n);
  switch (expr_tag_of(n)) {
    case T::ASSN: gen_assign(n); break;
    case T::ASSN_OBJ: gen_assign_object(n); break;
    case T::ASSN_OPNSTR: gen_assign_open_string(n); break;
    case T::ASSN_OPNARR: gen_assign_open_array(n); break;
    case T::CALL_PROC: gen_call(n, false); break;
    case T::CALL_FUNC:
      // A function called as a statement still produces its result, which is then dropped.
      // discard_fpu_value has to run before the pop, since it reads the tag of the top entry to
      // see whether the FPU holds the value.
      gen_expr(n);
      discard_fpu_value();
      s_.pop_values(1);
      break;
    case T::EMPTY: break;
    case T::READ:
    case T::READLN:
    case T::WRITE:
    case T::WRITELN: gen_text_io(n); break;
    case T::STR: gen_str(n); break;
    case T::FILLCHAR: gen_fillchar(n); break;
    case T::RESET_FILEOF:
    case T::APPEND_FILEOF:
    case T::REWRITE_FILEOF:
    case T::RESET_TEXT:
    case T::APPEND_TEXT:
    case T::REWRITE_TEXT:
    case T::RESET_FILE:
    case T::APPEND_FILE:
    case T::REWRITE_FILE:
    case T::CLOSE:
    case T::READ_FILEOF:
    case T::WRITE_FILEOF:
    case T::BLOCKREAD:
    case T::BLOCKWRITE:
    case T::SEEK:
    case T::TRUNCATE:
    case T::ASSIGN:
    case T::SETTEXTBUF:
    case T::HALT:
    case T::RUNERROR: gen_file_statement(n); break;
    case T::EXIT:
    case T::BREAK:
    case T::CONTINUE: gen_jump_statement(n); break;
    case T::NEW_PTR: gen_new_statement(n); break;
    case T::DISPOSE: gen_dispose(n); break;
    case T::FAIL: gen_fail(expr_coor(n)); break;
    case T::ASSN_PORT: gen_port_write(n); break;
    case T::INC: gen_inc_dec(n, true, false); break;
    case T::DEC: gen_inc_dec(n, false, false); break;
    case T::ADDAB: gen_inc_dec(n, true, true); break;
    case T::SUBAB: gen_inc_dec(n, false, true); break;
    // In the DE row of the FPU opcodes, E1 and F1 are the reversed subtract and divide (ST minus
    // ST(1)), whereas gen_real_binop ends up with E9 and F9 (ST(1) minus ST). The bytes of the two
    // groups are therefore not interchangeable.
    case T::FADDAB: gen_real_op_assign(n, 0xC1); break;
    case T::FSUBAB: gen_real_op_assign(n, 0xE1); break;
    case T::FMULAB: gen_real_op_assign(n, 0xC9); break;
    case T::FDIVAB: gen_real_op_assign(n, 0xF1); break;
    case T::INCLUDE: gen_set_include_exclude(n, 29); break;
    case T::EXCLUDE: gen_set_include_exclude(n, 30); break;
    default: {
      // Any other tag is an expression standing alone. Its code is generated and its value dropped
      // first; then switch X decides between a warning and an error.
      gen_expr(n);
      discard_fpu_value();
      s_.pop_values(1);
      if (switches() & sw::X) print_warning(expr_coor(n), "value of expression not used");
      else report_error(expr_coor(n), "value of expression not used");
      CODEGEN_ASSERT(s_.depth() == 0, expr_gen_module);
    }
  }
  // Between statements no register may have a holder or a lock. Checking after each statement pins
  // a leaked lock or a forgotten pop to the statement that caused it, rather than to a later one
  // that runs out of registers.
  for (uint8_t r = 0; r < 8; ++r)
    CODEGEN_ASSERT(s_.slot(r).holder == 0 && s_.slot(r).locks == 0, expr_gen_module);
}

// ---- operand order -------------------------------------------------------------

// Registers a node needs, weighing which operand goes first. OP_FMUL is not
// among the operators: it weighs 2 like any tag not named, as the code built has it.
uint32_t ExprGen::expr_register_need(expr n) {
  using T = expr_tag;
  // The sum is a weight, not a register count, and may exceed the registers there are; it is only
  // compared with another weight. For (a + b) * c it is (1 + 1 + 1) + 1 + 1 = 5, and for x[i] it
  // is 1 + 1 + 3 = 5. Tags with a fixed weight ignore what lies below them: a range cast over a
  // deep expression still weighs 1.
  auto both = [n]() { return expr_register_need(expr_a(n)) + expr_register_need(expr_b(n)); };
  switch (expr_tag_of(n)) {
    case T::CONST: case T::VAR: case T::CAST_RANGE: case T::RETYPE: return 1;
    case T::OP_AND: case T::OP_AND_LOG: case T::OP_SHL: case T::OP_SHR: case T::OP_OR:
    case T::OP_OR_LOG: case T::OP_XOR: case T::OP_XOR_LOG: case T::OP_ADD: case T::OP_SUB:
    case T::OP_MUL: case T::OP_DIV: case T::OP_MOD: case T::OP_FADD: case T::OP_FSUB:
    case T::OP_FDIV: case T::OP_FCMP: case T::OP_CMP: case T::OP_CMP_MIXED: return both() + 1;
    case T::INDEX: case T::INDEX_OPNARR: case T::INDEX_OPNSTR: case T::INDEX_PTR: return both() + 3;
    case T::OP_SCMP: case T::SET_ADD: case T::SET_SUB: case T::SET_MUL: case T::SET_EQ:
    case T::SET_NE: case T::SET_LE: case T::SET_GE: case T::VAL_INT: case T::VAL_REAL:
      return both() + 5;
    default: return 2;
  }
}

// Leaves first below second whichever is generated first. The heavier operand goes first, so that
// fewer registers are held while it is computed; on a tie it is second. With first = x (1) and
// second = a + b (3), second is generated, then first, and the swap restores the promised order.
// Side effects in the operands thus follow the weights, not the source text.
void ExprGen::gen_operands_ordered(expr first, expr second) {
  if (expr_register_need(first) > expr_register_need(second)) {
    gen_expr(first);
    gen_expr(second);
  } else {
    gen_expr(second);
    gen_expr(first);
    s_.swap_top_two();
  }
}

// ---- addresses -------------------------------------------------------------------

void ExprGen::gen_address_to_register(expr n, uint8_t mask) {
  (void)mask;
  // The address of p^ is the value of p, so the dereference costs no code. On this and the
  // following paths the result may still be a constant, a memory operand or an EBP-relative sum;
  // callers that need it in a register load it themselves.
  if (expr_tag_of(n) == expr_tag::DEREF) {
    gen_expr(expr_arg(n));
    return;
  }
  if (expr_tag_of(n) == expr_tag::VAR) {
    EntryRef v = expr_ref_word(n, 1);
    const Image& img = *image_of_ref(v);
    uint32_t flags = img.u32(v.offs + idf::FLAGS);
    uint8_t level = img.u8(v.offs + idf::LEVEL);
    int32_t added = static_cast<int32_t>(expr_word(n, 3));
    bool by_ref = (flags & idf::F_BY_ADDRESS) != 0;
    // Level 255 marks a global: its address is a constant, relocated or absolute, and needs no
    // instruction.
    if (!by_ref && level == 255) {
      gen_var_address(n);
      return;
    }
    // A variable of the current routine becomes an ADDR entry, meaning the sum EBP + off itself
    // and not the memory there. A variable at -8 with 4 added gives EBP - 4.
    if (!by_ref && level == s_.nesting_level) {
      int32_t off = static_cast<int32_t>(img.u32(v.offs + idf::ADDRESS)) + added;
      ANST a = value_mem(EBP, off, 4);
      a.tag = VAL_TAG_ADDR;
      a.flags = 0;
      a.coor = expr_coor(n);
      s_.push_value(a);
      return;
    }
    // A WITH alias of a field keeps the field's offset in the data word.
    bool data_offset = (flags & idf::F_WITH_ALIAS) && img.u32(v.offs + idf::DATA_OFFSET) != 0;
    // The slot of a by-reference variable already holds the wanted address, so the slot is pushed
    // as a plain 4-byte value. This works only with nothing to add; with a field offset or an
    // alias offset the general path below has to form the sum.
    if (by_ref && added == 0 && !data_offset) {
      load_var_base(n, v);
      s_.top().size = 4;
      return;
    }
  }
  // What is left, such as fields, elements and variables of outer levels, is generated as a memory
  // operand and then turned into its address. materialize_top comes first so that there is a place
  // in memory to take the address of.
  gen_expr(n);
  s_.materialize_top();
  s_.take_address_of_top();
}

void ExprGen::push_expr_value(expr n, uint8_t mask) {
  gen_expr(n);
  // PUSH accepts a constant, a register or memory, but not a sum such as EBP - 8, so an ADDR entry
  // must go through a register from mask first. The stack depth is the same afterwards as before
  // the call.
  if (s_.top().tag == VAL_TAG_ADDR) s_.load_top_into_register(mask, 0);
  s_.emit_push_top(4);
  s_.pop_values(1);
}

// ---- leaves ----------------------------------------------------------------------

void ExprGen::gen_const(expr n) {
  EntryRef t = expr_type(n);
  uint8_t kind = type_kind(t);
  uint32_t size = type_size(t);
  if (kind == TYPE_ORDINAL_ANY || kind == TYPE_ORDINAL || kind == TYPE_POINTER) {
    // an ordinal constant is read as its type reads it (BYTE(300) is 44)
    int32_t value = kind == TYPE_POINTER ? static_cast<int32_t>(expr_word(n, 1)) : expr_const_int_value(n);
    // The value remains a constant entry and emits nothing, so the instruction that uses it can
    // take it as an immediate.
    ANST v = value_const(value, size);
    v.coor = expr_coor(n);
    s_.push_value(v);
    return;
  }
  if (kind == TYPE_REAL || kind == TYPE_STRING || kind == TYPE_ARRAY || kind == TYPE_SET ||
      kind == TYPE_RECORD || kind == TYPE_INT64) {
    const uint8_t* bytes = expr_value_bytes(n);
    // For a string only the length byte and the characters in use are stored: 'abc' takes 3 + 1 =
    // 4 bytes, whatever maximum its type allows. Other kinds are stored in their full type size.
    uint32_t n_bytes = kind == TYPE_STRING ? bytes[0] + 1u : size;
    ANST m = g_.data_constant(bytes, n_bytes);
    // A string entry gets size 4 rather than its length, because strings are handled through their
    // address and not moved as a value.
    m.size = kind == TYPE_STRING ? 4 : size;
    m.coor = expr_coor(n);
    s_.push_value(m);
    return;
  }
  codegen_fail(expr_coor(n), "constant of type (tag = %d) not implemented", kind);
}

// A zero-terminated literal in the constant data, as its address.
void ExprGen::gen_literal_address(expr n) {
  // The length byte is skipped and only the bytes it counts are stored, so the closing zero must
  // be among those counted.
  const uint8_t* bytes = expr_value_bytes(n);
  ANST m = g_.data_constant(bytes + 1, bytes[0]);
  m.coor = expr_coor(n);
  s_.push_value(m);
  s_.take_address_of_top();
}

void ExprGen::gen_nil(expr n) {
  // A method pointer is an 8-byte value held in memory, so its nil is eight zero bytes in the
  // constant data. Other nils fit an immediate 0.
  EntryRef t = expr_type(n);
  if (type_kind(t) == TYPE_PROC && (type_image(t).u32(t.offs + pt::ATTRIBUTES) & attr::METHOD_POINTER)) {
    const uint8_t zero[8] = {};
    ANST m = g_.data_constant(zero, 8);
    m.coor = expr_coor(n);
    s_.push_value(m);
    return;
  }
  ANST v = value_const(0, 4);
  v.coor = expr_coor(n);
  s_.push_value(v);
}

// Data block of a global variable as a reference of the current image.
static entry_ref variable_block(EntryRef v, const Image& img) {
  // The unit stored beside the block is used only when the variable lives in the current image;
  // for a variable of another image, the unit of v itself is taken.
  uint32_t block = img.u32(v.offs + idf::DATA_BLOCK);
  if (&img == &cimg()) return {block, img.u32(v.offs + idf::DATA_UNIT)};
  return {block, v.unit};
}

void ExprGen::load_var_base(expr n, EntryRef v) {
  const Image& img = *image_of_ref(v);
  uint32_t flags = img.u32(v.offs + idf::FLAGS);
  uint8_t level = img.u8(v.offs + idf::LEVEL);
  int32_t offs = static_cast<int32_t>(img.u32(v.offs + idf::ADDRESS));
  bool by_ref = (flags & idf::F_BY_ADDRESS) != 0;
  // For a by-reference variable the entry pushed here is the slot with the pointer. The field
  // offset in word 3 belongs to the data behind that pointer, so it is not added; gen_var adds it
  // after loading the pointer.
  if (!by_ref) offs += static_cast<int32_t>(expr_word(n, 3));
  ANST m = value_mem(no_reg, offs, type_size(expr_type(n)));
  m.coor = expr_coor(n);
  // An absolute variable's offset is already its whole address, so it gets neither a base register
  // nor a relocation.
  if (flags & idf::F_ABSOLUTE) {
  } else if (level == 255) {
    m.flags |= reloc_block;
    m.target = variable_block(v, img);
  } else if (level == s_.nesting_level) {
    m.base = EBP;
  } else {
    // Outer level: its frame pointer from the display (through the cache).
    ANST display = value_frame_slot(-4 * static_cast<int32_t>(level), 4);
    display.coor = m.coor;
    s_.push_value(display);
    // The slot for level 2 is at EBP - 8. Once it is loaded, the entry is retagged from the frame
    // pointer's value to memory at that register plus offs, so the variable is read relative to
    // the outer frame. m itself is not pushed on this path; only its size and position are carried
    // over.
    s_.load_top_into_register(mask_byte_registers, 0);
    ANST& t = s_.top();
    t.tag = VAL_TAG_MEM;
    t.flags = val_storable;
    t.offs = offs;
    t.size = m.size;
    return;
  }
  s_.push_value(m);
}

void ExprGen::gen_var(expr n) {
  EntryRef v = expr_ref_word(n, 1);
  load_var_base(n, v);
  const Image& img = *image_of_ref(v);
  uint32_t flags = img.u32(v.offs + idf::FLAGS);
  if (!(flags & idf::F_BY_ADDRESS)) return;
  int32_t data_offset = (flags & idf::F_WITH_ALIAS) ? static_cast<int32_t>(img.u32(v.offs + idf::DATA_OFFSET)) : 0;
  // The entry still has the size of the variable's type, but the slot holds a 4-byte pointer, so
  // the size is corrected before the load and set back to the type's size at the end.
  s_.top().size = 4;
  s_.load_top_into_register(mask_allocatable, 0);
  ANST& t = s_.top();
  t.tag = VAL_TAG_MEM;
  t.flags = val_storable;
  // The offset is assigned, not added: the slot's own offset was used up by the load. A field at
  // offset 6 of a record passed by reference is reached as [register + 6].
  t.offs = data_offset + static_cast<int32_t>(expr_word(n, 3));
  t.size = type_size(expr_type(n));
}

void ExprGen::gen_var_address(expr n) {
  EntryRef v = expr_ref_word(n, 1);
  const Image& img = *image_of_ref(v);
  uint32_t flags = img.u32(v.offs + idf::FLAGS);
  // Only a global that is not held by reference has an address known before run time; the other
  // cases must be sorted out by the caller, as gen_address_to_register does.
  CODEGEN_ASSERT(img.u8(v.offs + idf::LEVEL) == 255 && !(flags & idf::F_BY_ADDRESS), expr_gen_module);
  int32_t offs = static_cast<int32_t>(img.u32(v.offs + idf::ADDRESS)) +
                 static_cast<int32_t>(expr_word(n, 3));
  ANST c = value_const(offs, 4);
  if (!(flags & idf::F_ABSOLUTE)) {
    c.flags |= reloc_block;
    c.target = variable_block(v, img);
  }
  c.coor = expr_coor(n);
  s_.push_value(c);
}

// STATIC_VAR / STATIC_ADDR: w1-w2 block reference, w3 offset.
void ExprGen::gen_global_var(expr n, bool address_only) {
  EntryRef block = expr_ref_word(n, 1);
  ANST v = address_only ? value_const(static_cast<int32_t>(expr_word(n, 3)), 4)
                        : value_mem(no_reg, static_cast<int32_t>(expr_word(n, 3)), type_size(expr_type(n)));
  // Unit 0 means there is no block, and word 3 then stands as a plain, unrelocated number.
  if (block.unit != 0) {
    v.flags |= reloc_block;
    v.target = {block.offs, block.unit};
  }
  v.coor = expr_coor(n);
  s_.push_value(v);
}

void ExprGen::gen_code_address(expr n) {
  EntryRef routine = expr_ref_word(n, 1);
  // The constant is the offset from the routine's start, hence 0; the relocation target supplies
  // the address.
  ANST c = value_const(0, 4);
  c.flags = reloc_routine;
  c.target = {routine.offs, routine.unit};
  c.coor = expr_coor(n);
  s_.push_value(c);
}

// A routine as a method-pointer value: an 8-byte temporary with its
// address and the frame base of the level it was declared at (0 at level
// 0, EBP at the current level, the display slot of an outer level).
void ExprGen::gen_proc_const(expr n) {
  EntryRef t = expr_type(n);
  if (!(type_image(t).u32(t.offs + pt::ATTRIBUTES) & attr::METHOD_POINTER)) {
    gen_code_address(n);
    return;
  }
  EntryRef routine = expr_ref_word(n, 1);
  const Image& img = *image_of_ref(routine);
  uint32_t id = img.u32(routine.offs + pd::IDENT);
  uint8_t level = img.u8(id + idf::LEVEL);
  int32_t temp = g_.allocate_temp(8);
  gen_code_address(n);
  // The two halves are stored one after the other, the code address at temp and the frame base at
  // temp + 4, and each is popped before the next is built, so little is held at once.
  s_.assign_value(value_frame_slot(temp, 4), s_.top());
  s_.pop_values(1);
  if (level == 0) {
    s_.push_constant(0);
  } else if (level == s_.nesting_level) {
    s_.push_register(EBP);
  } else {
    // An outer frame pointer lies in memory, and x86 has no plain move from memory to memory, so
    // it passes through a register. For a routine declared at level 1 and named at level 2 the
    // slot is EBP - 4.
    s_.push_frame_slot(-4 * static_cast<int32_t>(level));
    s_.load_top_into_register(mask_allocatable, 0);
  }
  s_.assign_value(value_frame_slot(temp + 4, 4), s_.top());
  s_.pop_values(1);
  s_.push_frame_slot(temp, 8);
  s_.top().coor = expr_coor(n);
}

// A plain procedure value widened to a method pointer: the value, then 0.
void ExprGen::gen_deref_proc(expr n) {
  int32_t temp = g_.allocate_temp(8);
  gen_expr(expr_arg(n));
  // Forcing the size to 4 makes the store fill just the first half of the temporary.
  s_.top().size = 4;
  s_.assign_value(value_frame_slot(temp, 4), s_.top());
  s_.pop_values(1);
  s_.assign_value(value_frame_slot(temp + 4, 4), value_const(0));
  s_.push_frame_slot(temp, 8);
  s_.top().coor = expr_coor(n);
}

// ---- assignments -------------------------------------------------------------------

void ExprGen::gen_assign(expr n) {
  expr dst = expr_dst(n), src = expr_src(n);
  uint8_t kind = type_kind(expr_type(src));
  // A real goes through the FPU: the source's operand entry is popped while its value stays in the
  // FPU, and the destination is generated on top of that. Reals and strings leave before the
  // common path, which stores with emit_assign_top.
  if (kind == TYPE_REAL) {
    gen_expr(src);
    s_.fpu_load_top();
    s_.pop_values(1);
    gen_expr(dst);
    s_.fpu_store_top();
    return;
  }
  if (kind == TYPE_STRING) {
    gen_assign_string(n);
    return;
  }
  // The destination ends up below and the source on top, whichever of them was generated first.
  gen_operands_ordered(dst, src);
  s_.emit_assign_top();
  s_.pop_values(1);
}

// Object store: source address in ESI, destination in EDI, the VMT
// pointer's offset pushed, run-time routine #17 copies around it.
void ExprGen::gen_assign_object(expr n) {
  expr dst = expr_dst(n), src = expr_src(n);
  gen_address_to_register(src, mask_byte_registers);
  s_.load_top_into_register(mask_byte_registers, 0);
  gen_address_to_register(dst, mask_byte_registers);
  // The top entry, here the destination, goes into the first register named and the source below
  // it into the second. The call-clobbered registers are spilled only after the pair is in place.
  s_.load_pair_into_registers(EDI, ESI);
  s_.spill_registers(mask_call_clobbered);
  EntryRef object = expr_type(dst);
  g_.emit.emit_push_constant(static_cast<int32_t>(type_image(object).u32(object.offs + objt::VMT_POINTER)));
  g_.emit_call_builtin(rtl::OBJECT_COPY);
  // The copy writes to memory the cache knows nothing of, so values remembered from non-local
  // memory could be stale and are forgotten along with the register contents.
  s_.forget_nonlocal_cache();
  g_.cache.invalidate();
}

// Store into an open-string parameter (pointer, then maximum length): the
// pointer in EDI, the source address in ESI, the maximum length pushed, #16.
void ExprGen::gen_assign_open_string(expr n) {
  // The source first: a concatenation or a call needs EDI and ESI itself.
  bool saved_mode = s_.spill_to_temp;
  // The mode holds for the whole sequence, including the stretch where the maximum length is
  // already pushed for the call, and the earlier setting is put back at the end.
  s_.spill_to_temp = true;
  gen_address_to_register(expr_src(n), mask_byte_registers);
  gen_expr(expr_dst(n));
  s_.materialize_top();
  CODEGEN_ASSERT(s_.top().tag == VAL_TAG_MEM, expr_gen_module);
  // Pointer and maximum length are neighbours, so a copy of the same memory operand moved on by 4
  // reaches the second one. This is why the destination must be a memory entry.
  ANST max_len = s_.top();
  max_len.offs += 4;
  max_len.size = 4;
  s_.push_value(max_len);
  s_.emit_push_top(4);
  s_.pop_values(1);
  // After the pop the descriptor is on top again; read as 4 bytes it is the destination pointer,
  // which load_pair puts into EDI, with the source below it going to ESI.
  s_.top().size = 4;
  s_.load_pair_into_registers(EDI, ESI);
  s_.spill_registers(mask_call_clobbered);
  g_.emit_call_builtin(rtl::STRING_COPY);
  g_.cache.invalidate();
  s_.spill_to_temp = saved_mode;
}

// String store: destination address in EDI, source in ESI, then #80 for a
// 255-character destination or the maximum length and #16.
void ExprGen::gen_assign_string(expr n) {
  expr dst = expr_dst(n), src = expr_src(n);
  // The heavier side is generated first, and the source on a tie. Both branches end with the
  // destination below the source, which the swap after them depends on.
  if (expr_register_need(dst) > expr_register_need(src)) {
    gen_address_to_register(dst, mask_byte_registers);
    gen_address_to_register(src, mask_byte_registers);
  } else {
    gen_address_to_register(src, mask_byte_registers);
    gen_address_to_register(dst, mask_byte_registers);
    s_.swap_top_two();
  }
  // dst below src: load_pair puts the top into the first register.
  s_.swap_top_two();
  // EDI and ESI are left out because the pair load that follows settles them. The second spill
  // then covers the full set, once both addresses are where the routine expects them.
  s_.spill_registers(mask_call_clobbered & ~(register_mask[EDI] | register_mask[ESI]));
  s_.load_pair_into_registers(EDI, ESI);
  s_.spill_registers(mask_call_clobbered);
  EntryRef t = expr_type(dst);
  uint32_t max_len = type_image(t).u32(t.offs + td::MAX_LEN);
  // The destination's declared maximum alone picks the routine; the source's length plays no part.
  // A destination of at most 20 characters pushes 20.
  if (max_len == 255) {
    g_.emit_call_builtin(rtl::STRING_COPY_255);
  } else {
    g_.emit.emit_push_constant(static_cast<int32_t>(max_len));
    g_.emit_call_builtin(rtl::STRING_COPY);
  }
  g_.cache.invalidate();
}

}  // namespace orvpc
