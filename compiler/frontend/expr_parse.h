// Expression parser: precedence levels, the operator table with its
// builders and user operators, the unary level, conversions of a value to a
// type, assignments, primary expressions, set constructors, typecasts and
// constant expressions. Trees are expr_node handles (expr_node.h).
#pragma once

#include <cstdint>
#include <vector>

#include "expr_node.h"
#include "image.h"
#include "scanner.h"

namespace orvpc {

// ---- parser state ------------------------------------------------------------------
struct ExprParseState {
  // `=` is a relational operator; cleared while the CONST section parses
  // the type of a typed constant, so that `=` ends the type.
  bool equals_is_relational = true;
  // Object type of the method being compiled ((0, 0) outside methods).
  EntryRef current_object{};
  // SELF of the method being compiled (an identifier reference).
  EntryRef self_variable{};
};
ExprParseState& expr_state();

// A function whose body is being compiled: its identifier, its result
// variable and result type. The routine compiler pushes and pops them.
struct FunctionBody {
  EntryRef function;
  EntryRef result_variable;
  EntryRef result_type;
};
std::vector<FunctionBody>& expr_function_bodies();

// ---- precedence levels -------------------------------------------------------------
expr expr_parse();
expr expr_parse_value();
expr expr_parse_assign_op();
expr expr_parse_relation();
expr expr_parse_simple();
expr expr_parse_term();
expr expr_parse_factor();

// ---- operator table ----------------------------------------------------------------
struct op_row;
struct op_head {
  const op_row* rows;
  uint32_t count;
  const char* text;     // name under which OVERLOAD routines of the operator are declared
  uint32_t arity_mask;  // bit n: an OVERLOAD routine may take n parameters
};
using expr_level_fn = expr (*)();
// Head of the operator that `token` denotes, or nullptr.
const op_head* op_head_of(uint8_t token);
expr expr_binary_level(const op_head& head, expr left, expr_level_fn next);
expr expr_resolve_operator(const op_head& head, uint32_t coor, expr left, expr right);
expr expr_user_operator(const char* name, uint32_t count, const expr* operands, uint32_t coor);
struct LastLookup;
// Routine record that the overload entry found by a lookup names.
EntryRef overload_routine(const LastLookup& ll);
expr expr_match_operand(expr node, uint8_t kind, uint32_t conversion);
// Call of the named SYSTEM routine with the operands as arguments.
expr op_call_system(const char* name, uint32_t coor, const expr* args, uint32_t count);

// Condition indices of comparison rows: signed 0..5, unsigned 6..9.
enum cond_index : uint8_t {
  CI_EQ, CI_NE, CI_LT, CI_LE, CI_GT, CI_GE, CI_B, CI_BE, CI_A, CI_AE,
};
// The jump-condition row that a condition index names.
uint8_t condition_row(uint8_t index);

// ---- conversions -------------------------------------------------------------------
expr expr_convert(expr node, EntryRef type);
expr expr_try_convert(expr node, EntryRef type);
expr expr_convert_or_fail(expr node, EntryRef type);
expr expr_convert_to(expr node, uint32_t system_offset);
expr expr_try_convert_to(expr node, uint32_t system_offset);
expr expr_convert_to_nocheck(expr node, uint32_t system_offset);
expr expr_user_conversion(expr node, EntryRef type);
bool type_is_descendant(EntryRef a, EntryRef b);
bool expr_is_char_literal(expr node);
expr expr_char_literal_to_char(expr node);
// The call of a parameterless procedure value, any other node unchanged.
expr expr_value_of(expr node);
expr expr_new_assignment(expr dst, expr src, uint32_t coor);
expr expr_parse_statement_expr();
// Offsets of the SYSTEM bounds blocks of 0..127, 0..32767, 0..2147483647.
namespace sys_bounds {
constexpr uint32_t B0_127 = 1290, B0_32767 = 1315, B0_MAXINT = 1340;
}

// ---- primary expressions -------------------------------------------------------------
expr expr_parse_primary(uint32_t address_marker);
expr expr_parse_set();
expr expr_typecast(uint32_t coor, EntryRef type);
expr expr_inherited_field(EntryRef type);
expr expr_require_constant(expr node);
expr decl_parse_const_expr();
expr expr_parse_const_of_type(EntryRef type);
expr op_build_in(const op_row& row, uint32_t coor, expr left, expr right);
expr op_build_string_concat(const op_row& row, uint32_t coor, expr left, expr right);

// ---- entry points of the designator, call and built-in parsers -------------------------
// Primary expression followed by its selectors.
expr expr_parse_designator(uint32_t address_marker);
expr expr_selectors(expr node);
expr expr_deref(expr node);
expr expr_address_of(expr node, EntryRef pointer_type, uint32_t coor);
expr expr_field_access(uint32_t marker, expr base, uint32_t unit_word, uint32_t member, uint32_t coor);
// `(` expression `)` with the position of `(`.
expr expr_parse_paren_arg();
// Call of a procedure value, its argument list read from the source.
expr expr_call_parameterless(expr procedure_value);
void expr_bind_arguments(EntryRef proc_type, expr call, const expr* actuals, uint32_t count);
bool op_match_params(EntryRef proc_type, uint32_t count, const expr* actuals, bool trial);
expr expr_call_system_conversion(const char* name, uint32_t coor, const expr* actuals, uint32_t count);
// The same with one argument at the node's position.
expr expr_call_system_conversion1(const char* name, expr node);
// The actual list of a call node read from the source and bound.
void expr_parse_arguments(EntryRef proc_type, expr call);
// One actual for a procedural formal: a procedure literal or an expression.
expr expr_parse_argument(EntryRef formal_type);
// expr_parse, then a parameterless procedure value is called.
expr expr_parse_call_value();
// `(` expression { `,` expression } `)`; returns the count.
uint32_t expr_parse_arg_list(std::vector<expr>& out);
// A CONST of the ordinal type holding the value, with the range check of a
// constant index.
expr expr_check_range(int32_t value, EntryRef type, uint32_t coor);
// An OVERLOAD identifier found by the last lookup; `mark` is the scanner at
// the identifier.
expr expr_parse_overload_call(const ScannerMark& mark);
// The entry the last lookup found, taken as an ordinary identifier (not an
// OVERLOAD entry); the current token is the identifier. A type identifier
// followed by `.` selects a member (`marker` as for expr_parse_primary)
// only where `type_members`.
expr expr_ordinary_identifier(uint32_t coor, uint32_t marker, bool type_members);
// Standard procedure `number` (1..64); the current token is its name.
expr expr_parse_builtin(uint32_t number);
// ---- built-in routines ----------------------------------------------------------------
// Pushes a WRITE value and its format (width; precision for a real value)
// onto the work stack, absent parts as 0, and counts the value.
void expr_parse_write_format(uint32_t* count, expr value);
// Statement node without operands (BREAK, EXIT ...); reads the next token.
expr builtin_noarg(expr_tag tag);
// A member of the object of the current WITH statement or method found by
// the last lookup.
expr expr_with_member(uint32_t id_flags);
// Looks the current identifier up among the members of an object type and
// its ancestors; the member entry offset in its image, 0 when absent.
uint32_t object_find_member(EntryRef object_type);

}  // namespace orvpc
