// Expression code generation (EXPR_GEN): expression trees to x86 code
// through the operand stack. gen_expr leaves one value descriptor on the
// operand stack; gen_statement generates a simple statement and leaves the
// stack and registers idle; gen_condition_jumps compiles a condition into
// jumps for the statement compiler.
#pragma once

#include <array>
#include <cstdint>

#include "code_gen.h"
#include "frontend/expr_node.h"
#include "frontend/types.h"
#include "rtl_slots.h"

namespace orvpc {

constexpr const char* expr_gen_module = "EXPR_GEN";

// Run-time routine numbers called here.
namespace rtl {
constexpr int CHARS_TO_STRING = 15, OPEN_ARRAY_INDEX = 77, OPEN_STRING_INDEX = 78, OBJECT_COPY = 17, RANGE_CHECK = 20, TRUNC = 23, STRING_COPY = 16, STRING_COPY_255 = 80;
// open arrays: copies, size, elements and sub-arrays of the multi-dimensional form
constexpr int OPEN_ARRAY_COPY = 75, OPEN_ARRAY_SIZE = 100, OPEN_ARRAY_ASSIGN = 101, OPEN_ARRAY_ASSIGN_CHECKED = 102,
              OPEN_ARRAY_ELEMENT_1 = 103, OPEN_ARRAY_ELEMENT_1_CHECKED = 104, OPEN_ARRAY_ELEMENT_2 = 105,
              OPEN_ARRAY_ELEMENT_2_CHECKED = 106, OPEN_ARRAY_ELEMENT_N = 107, OPEN_ARRAY_ELEMENT_N_CHECKED = 108,
              OPEN_SUBARRAY = 110, OPEN_SUBARRAY_CHECKED = 111;
static_assert(rtl_slots::are_routine_slots(
                  {CHARS_TO_STRING, OPEN_ARRAY_INDEX, OPEN_STRING_INDEX, OBJECT_COPY, RANGE_CHECK, TRUNC,
                   STRING_COPY, STRING_COPY_255, OPEN_ARRAY_COPY, OPEN_ARRAY_SIZE, OPEN_ARRAY_ASSIGN,
                   OPEN_ARRAY_ASSIGN_CHECKED, OPEN_ARRAY_ELEMENT_1, OPEN_ARRAY_ELEMENT_1_CHECKED,
                   OPEN_ARRAY_ELEMENT_2, OPEN_ARRAY_ELEMENT_2_CHECKED, OPEN_ARRAY_ELEMENT_N,
                   OPEN_ARRAY_ELEMENT_N_CHECKED, OPEN_SUBARRAY, OPEN_SUBARRAY_CHECKED}),
              "a run-time routine is missing from the slot table");
}

class ExprGen {
 public:
  explicit ExprGen(CodeGen& g) : g_(g), s_(g.anst) {}

  // ---- entry points -------------------------------------------------------
  void gen_expr(expr n);
  void gen_expr_dispatch(expr n);
  void gen_statement(expr n);
  void gen_condition_jumps(expr n, bool jump_if_true, uint32_t label);
  void gen_address_to_register(expr n, uint8_t mask);
  void push_expr_value(expr n, uint8_t mask);
  void discard_fpu_value();
  static uint32_t expr_register_need(expr n);
  void gen_operands_ordered(expr first, expr second);

  // Register-cache snapshots at the targets of conditional jumps.
  std::array<RegisterCache, 2> snapshot{};
  uint32_t exit_label = 0, break_label = 0, continue_label = 0;
  // Set when BREAK or CONTINUE jumped to the innermost loop's label.
  bool break_used = false, continue_used = false;
  // The exit label of the constructor being compiled (0 outside constructors).
  uint32_t constructor_exit_label = 0;

  // Overflow check after an operation (switch Q): INTO, or Jcc over INT 4.
  void emit_overflow_check(bool is_unsigned, uint8_t jcc);
  void condition_to_register(uint8_t r);
  void emit_stack_cleanup(uint32_t n);
  void emit_range_check(bool is_unsigned, int32_t low, int32_t high, EntryRef bounds_block);
  // Line record of kind 3 (a call or run-time check) for a node's position.
  void add_call_line_record(uint32_t coor);

 private:
  friend struct ExprGenAccess;
  // leaves and assignments (expr_gen.cpp)
  void gen_const(expr n);
  void gen_nil(expr n);
  void gen_var(expr n);
  void load_var_base(expr n, EntryRef variable);
  void gen_var_address(expr n);
  void gen_global_var(expr n, bool address_only);
  void gen_code_address(expr n);
  void gen_assign(expr n);
  void gen_assign_string(expr n);
  void gen_assign_object(expr n);
  void gen_assign_open_string(expr n);
  void gen_proc_const(expr n);
  void gen_deref_proc(expr n);
  // integer arithmetic and conditions (expr_arith.cpp)
  void gen_int_binop(expr n, uint8_t op);
  void gen_inc_dec_constant(uint8_t r, uint32_t size, bool inc);
  void gen_mul(expr n);
  void gen_div_mod(expr n, bool is_div);
  void gen_shift(expr n, bool left);
  void gen_logical_value(expr n);
  void gen_leaf_condition(expr n, bool jump_if_true, uint32_t label);
  void gen_unary(expr n);
  void gen_iabs(expr n);
  void gen_succ_pred(expr n, bool succ);
  // calls, fields, ranges, conversions (expr_call.cpp)
  uint32_t push_call_arguments(expr call, uint32_t convention, uint32_t* mask_out);
  void push_one_argument(expr arg, uint32_t mode, EntryRef param_type, uint32_t* mask, uint32_t* shift,
                         uint32_t* bytes);
  uint32_t push_open_array(expr arg, EntryRef param_type);
  uint32_t push_pair_argument(expr arg);
  uint32_t emit_call(uint32_t mask, uint32_t convention, expr call);
  uint32_t emit_method_call(uint32_t mask, uint32_t convention, expr method, uint32_t coor);
  void load_self(expr instance, uint8_t mask);
  void emit_constructor_setup(EntryRef object, uint8_t self);
  void gen_call(expr n, bool is_function);
  void gen_field_select(expr n);
  void gen_method_designator(expr n);
  void load_method_address(expr method, uint8_t self, bool subtract_entry);
  void gen_vmt_pointer(expr n);
  void gen_sizeof_open_array(expr n);
  void gen_cast_range(expr n);
  void gen_int_to_real(expr n);
  void gen_string_resize(expr n);
  // comparisons, indexing, dereference, reals (expr_compare.cpp)
  void gen_int_compare(expr n);
  void gen_mixed_compare(expr n);
  void gen_real_compare(expr n);
  void gen_string_compare(expr n);
  void gen_real_binop(expr n, uint8_t op);
  void gen_real_unary(expr n, uint8_t second_byte);
  void gen_index(expr n);
  void gen_index_checked_open(expr n);
  // open arrays (expr_open_array.cpp)
  void gen_assign_open_array(expr n);
  void gen_index_runtime(expr n);
  void push_index_value(expr index);
  void push_open_array_descriptor(expr node);
  void gen_deref(expr n);
  void gen_ref(expr n);
  void gen_round_trunc(expr n, bool round);
  void make_mem_via_register();
  void top_address_to_mem(uint32_t size, uint32_t coor);
  // New, Dispose, concatenation, retyping, procedure addresses, jumps (gen_new.cpp)
  uint32_t push_method_arguments(expr n, EntryRef member);
  void gen_new(expr n, EntryRef pointer_type);
  void gen_new_statement(expr n);
  void gen_new_func(expr n);
  void gen_dispose(expr n);
  void gen_retype(expr n);
  void gen_proc_address(expr n);
  void gen_concat(expr n);
  void gen_jump_statement(expr n);
  void gen_jump_to_label(uint32_t label, uint32_t coor);
  void gen_fail(uint32_t coor);

  // standard I/O, Halt, FillChar, open-parameter bounds (gen_io.cpp)
  void emit_io_check();
  void forget_after_rtl_call();
  void call_rtl(int n);
  void call_system_routine(const char* name);
  void push_ordinal_value(expr n);
  void push_value_or_const(expr n, int32_t c);
  void push_var_address(expr n);
  void push_real_address(expr n, uint32_t size);
  void push_open_string_address(expr n);
  void push_entry_address(uint32_t handle);
  void gen_saved_value(expr n);
  bool call_user_io_routine(const char* name, const expr* actuals, uint32_t count, uint32_t coor);
  void gen_text_io(expr n);
  void gen_write_value(expr file, expr value, expr width, expr precision);
  void gen_read_value(expr file, expr v);
  void store_read_result(expr v, bool character);
  void gen_str(expr n);
  void push_str_destination(expr dst);
  void gen_file_statement(expr n);
  void gen_file_function(expr n);
  void gen_fillchar(expr n);
  void gen_open_bound(expr n);
  void gen_open_string_view(expr n);

  // shifts, INC/DEC, real op-assign, sets, PTR/MEM/PORT, SEQ, VAL (gen_sets.cpp)
  uint8_t shift_digit(expr n, bool left);
  void gen_shift_by_constant(expr a, uint32_t count, uint8_t digit);
  void widen_top_to_dword(EntryRef type);
  void gen_inc_dec(expr n, bool up, bool with_amount);
  void gen_real_op_assign(expr n, uint8_t op);
  void push_set_address(expr set);
  void push_set_bytes(expr constant, int32_t first, int32_t last);
  void call_set_routine(int routine, uint32_t descriptor);
  void push_set_result(int32_t temp, uint32_t size, uint32_t coor);
  void load_set_pair(expr first, expr second);
  void gen_set_include_exclude(expr n, int routine);
  void gen_in(expr n);
  void gen_set_arith(expr n, int routine);
  void gen_set_equal(expr n);
  void gen_set_subset(expr n);
  void gen_set_convert(expr n);
  void gen_set_constructor(expr n);
  void gen_ptr(expr n);
  void gen_mem(expr n, uint32_t size);
  void gen_port_read(expr n, uint32_t size);
  void gen_port_write(expr n);
  void gen_seq(expr n);
  void gen_val(expr n, bool real);

  // helpers
  void emit_bytes(std::initializer_list<uint8_t> bytes);
  void emit_op_modrm(uint8_t opcode, uint8_t reg_field, const ANST& v);
  void finish_emit(bool was_valid);
  bool cache_valid() const { return g_.cache.valid(g_.code.cursor()); }
  void reload_top_two();
  void load_second_into_register(uint8_t mask, uint8_t widening);
  void claim_edx_and_reload();
  void gen_literal_address(expr n);
  void gen_sizeof_open_string(expr n);
  void lock(const ANST& v) { s_.count_register_uses(v); }
  void unlock(const ANST& v) { s_.uncount_register_uses(v); }
  uint32_t switches() const;

  CodeGen& g_;
  OperandStack& s_;
};

// Type helpers used by the generator.
bool type_is_unsigned(EntryRef t);
uint8_t load_class_of(EntryRef t);

}  // namespace orvpc
