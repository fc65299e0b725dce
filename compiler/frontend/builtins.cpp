// Standard procedures and functions: one handler per standard-procedure
// number. A handler starts on the name's token, reads the call's own syntax,
// checks it, folds what it can and builds the node the code generator
// compiles, or a call of a run-time function of unit SYSTEM.
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "codegen/rtl_slots.h"
#include "const_fold.h"
#include "driver/file_table.h"
#include "driver/memory.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "expr_parse.h"
#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

constexpr const char* expr_module = "EXPR";

// Run-time slots of the standard text variables and the slot functions.
constexpr uint32_t slot_input = 73, slot_output = 74, slot_random_real = 96, slot_random_int = 97,
                   slot_seek_eoln = 98, slot_seek_eof = 99;
// The slot numbers above are bare literals. This check ties them to the slot table, so a
// renumbering that turns a variable slot into a routine slot, or drops one, stops the build.
static_assert(rtl_slots::is_variable_slot(slot_input) && rtl_slots::is_variable_slot(slot_output) &&
                  rtl_slots::are_routine_slots({slot_random_real, slot_random_int, slot_seek_eoln, slot_seek_eof}),
              "a run-time slot is missing from the slot table");
// NEW and DISPOSE nodes: w2-w3 the method's member entry, w4 the LOC mark,
// w5 the argument count, then the argument pairs.
constexpr uint32_t new_fixed_words = 5;

// Returns the live scanner state by reference. Handlers that keep it in a local s therefore see
// the new token kind after each next_token call.
ScanState& sc() { return scan(); }
EntryRef sys_t(uint32_t offs) { return system_ref(offs); }
bool is_const(expr n) { return expr_tag_of(n) == expr_tag::CONST; }
bool is_sys(EntryRef t, uint32_t offs) { return refs_equal(t, sys_t(offs)); }
uint8_t kind_of(expr n) { return type_kind(expr_type(n)); }
// Offsets in an EntryRef count from the start of the image of its own unit, so a descriptor field
// must be read through the image of that same reference.
const Image& timg(EntryRef t) { return type_image(t); }
int32_t low_of(EntryRef t) { return timg(t).i32(t.offs + td::LOW); }
int32_t high_of(EntryRef t) { return timg(t).i32(t.offs + td::HIGH); }

using parse::expected;
using parse::require;
using parse::skip;

// Range messages are errors under switch R, warnings otherwise.
void range_message(uint32_t pos, const char* text) {
  // Neither call ends the parse: succ_pred goes on to build its constant after the message.
  // fe_fail is used where a handler cannot continue.
  if (sc().switches & scan_sw::R) fe_error(pos, "%s", text);
  else fe_warning(pos, "%s", text);
}

// The node with another position: a copy when the position differs.
expr with_coor(expr n, uint32_t coor) {
  if (expr_coor(n) == coor) return n;
  uint32_t words = expr_word_count(n);
  // Only this node is copied. Words that refer to operand nodes keep their values, so the copy and
  // the original share their operands, and the original keeps its own position.
  expr c = expr_new_node(expr_tag_of(n), expr_flags(n), expr_type(n), coor, words);
  for (uint32_t i = 1; i <= words; ++i) expr_set_word(c, i, expr_word(n, i));
  return c;
}

// `(` expression `)` at the top level, a type allowed.
expr parse_paren_top() {
  skip(TK_LPAREN);
  ExprParseState& st = expr_state();
  bool saved = st.equals_is_relational;
  // Inside the parentheses an equals sign is a comparison, whatever the surrounding context says.
  // The old setting is put back on the exception path too, or an enclosing parse would carry on
  // with the wrong meaning.
  st.equals_is_relational = true;
  expr e;
  try {
    e = expr_parse_assign_op();
  } catch (...) {
    st.equals_is_relational = saved;
    throw;
  }
  st.equals_is_relational = saved;
  skip(TK_RPAREN);
  return e;
}

// The name is read; `(x)` follows.
expr name_then_paren_arg() {
  next_token();
  return expr_parse_paren_arg();
}

// A value: a one-character literal becomes a character, a parameterless
// procedure is called, a statement refused.
expr ordinal_operand(expr x) {
  x = expr_value_of(expr_char_literal_to_char(x));
  expr_reject_statement(x);
  return x;
}
// Unlike ordinal_operand, this leaves a one-character literal as it is. ABS and SQR use it because
// they work on numbers.
expr value_operand(expr x) {
  x = expr_value_of(x);
  expr_reject_statement(x);
  return x;
}

// Form for one or two operands; a missing second operand is stored as 0. The overload further down
// takes a list of operands.
expr statement_node(expr_tag tag, uint32_t coor, uint32_t a, uint32_t b = 0) {
  return expr_new_binary(tag, EXPR_NO_VALUE, sys_t(sys::VOID_), coor, a, b);
}

// ---- type tests ------------------------------------------------------------------------

bool is_text_file(EntryRef t) { return type_kind(t) == TYPE_FILE && type_size(t) == type_size(sys_t(sys::TEXT)); }
// A file without an element type has VOID as its element. text_io and open_file test for this
// before is_text_file, which looks only at the kind and the size.
bool is_untyped_file(EntryRef t) {
  return type_kind(t) == TYPE_FILE && type_kind(follow_ref(t, td::ELEMENT)) == TYPE_VOID;
}
bool is_untyped_pointer(EntryRef t) {
  return type_kind(t) == TYPE_POINTER && type_kind(follow_ref(t, td::TARGET)) == TYPE_VOID;
}
// Decides whether SIZEOF of an instance needs a run-time node and whether TYPEOF is allowed at
// all.
bool object_has_vmt(EntryRef t) {
  return type_kind(t) == TYPE_OBJECT && (timg(t).u8(t.offs + objt::FLAGS) & objt::HAS_VMT);
}

// ---- members of object types -------------------------------------------------------------

// The current identifier among the members of an object type and its
// ancestors; unit (0) when absent.
EntryRef find_member(EntryRef object) {
  const std::string name = current_identifier();
  // The search starts at the object itself and moves to the ancestor only after its own members
  // are exhausted, so a redeclared member hides the inherited one. The limits on depth and member
  // count end the search even if a chain of offsets loops.
  for (int depth = 0; depth < 256 && type_kind(object) == TYPE_OBJECT; ++depth) {
    const Image& img = timg(object);
    for (uint32_t m = img.u32(object.offs + objt::FIRST_MEMBER), n = 0; m && n < 0x10000; ++n) {
      // The result carries the unit of the object that declares the member. That can differ from
      // the unit where the search began, because an ancestor may live elsewhere.
      if (img.cstr(m + mbr::NAME) == name) return EntryRef{m, object.unit};
      m = img.u32(m + mbr::NEXT);
    }
    if (!(img.u8(object.offs + objt::FLAGS) & objt::HAS_ANCESTOR)) break;
    object = follow_ref(object, objt::ANCESTOR);
  }
  return EntryRef{};
}

// `, Method(args)` of NEW and DISPOSE: the member and the call that holds its
// bound arguments. The current token is the comma.
struct MethodCall {
  EntryRef member;
  expr call = 0;
};
MethodCall parse_method_call(EntryRef pointer_type, uint32_t flag, const char* flag_message) {
  ScanState& s = sc();
  EntryRef object = follow_ref(pointer_type, td::TARGET);
  // The pointer's target must be an object type, since the name after the comma is looked up among
  // its members and not in the normal scope.
  if (type_kind(object) != TYPE_OBJECT) fe_fail(s.token_position, "object type required");
  next_token();
  if (s.kind != TK_IDENT) expected(token_name(TK_IDENT));
  MethodCall m;
  m.member = find_member(object);
  if (m.member.unit == 0) fe_fail(s.token_position, "field %s not found in object", current_identifier().c_str());
  const Image& img = *image_of_ref(m.member);
  // The caller passes the required kind: NEW accepts only constructors, DISPOSE only destructors.
  // The message is the caller's as well.
  if (!(img.u32(m.member.offs + mbr::FLAGS) & flag)) fe_fail(s.token_position, "%s", flag_message);
  uint32_t coor = s.token_position;
  EntryRef ptype = follow_ref(m.member, mbr::TYPE);
  // The routine is stored as a bare offset, so it belongs to the image of the member's unit and
  // takes that unit for its reference.
  EntryRef routine{img.u32(m.member.offs + mbr::ROUTINE), m.member.unit};
  next_token();
  // This call node only carries the arguments. new_dispose_node copies its count from word 2 and
  // the pairs from word 3 onwards, and does not keep the call itself.
  m.call = expr_call_parameterless(expr_new_proc_value(ptype, routine, coor));
  return m;
}

// NEW_PTR / NEW_FUNC / DISPOSE with the method's arguments from w5.
expr new_dispose_node(expr_tag tag, uint8_t flags, EntryRef type, uint32_t coor, expr arg,
                      const MethodCall& m, uint32_t loc) {
  // Without a method, m.call is 0 and the node has just the five fixed words. With two arguments
  // it has 5 + 2 * 2 = 9 words, and words 3 to 6 of the call land in words 6 to 9.
  uint32_t count = m.call ? expr_word(m.call, 2) : 0;
  expr n = expr_new_node(tag, flags, type, coor, new_fixed_words + 2 * count);
  expr_set_word(n, 1, arg);
  expr_set_ref_word(n, 2, m.member);
  expr_set_word(n, 4, loc);
  expr_set_word(n, 5, count);
  for (uint32_t i = 0; i < 2 * count; ++i) expr_set_word(n, 6 + i, expr_word(m.call, 3 + i));
  return n;
}

// ---- identifiers in SYSTEM ---------------------------------------------------------------

// The identifier bound to run-time slot n.
EntryRef slot_identifier(uint32_t n, uint32_t coor) {
  uint32_t system = cur_image().system_entry;
  Image* img = system ? image_of_unit_word(system) : nullptr;
  // A missing SYSTEM unit, a slot outside its image and an unbound slot all end up as 0, so one
  // message covers the three cases.
  uint32_t id = img && img->in_range(sys::slot(n), 4) ? img->u32(sys::slot(n)) : 0;
  if (id == 0) fe_fail(coor, "call to undefined builtin procedure #%d", n);
  return EntryRef{id, system};
}

// VAR of a standard text variable, typed TEXT.
expr standard_text_variable(uint32_t slot, uint32_t coor) {
  expr v = expr_new_variable(slot_identifier(slot, coor));
  EntryRef text;
  get_system_type_ref(&text, "TEXT");
  expr_set_type(v, text);
  return with_coor(v, coor);
}

// Call of the function bound to a run-time slot.
expr slot_call(uint32_t slot, uint32_t coor, const expr* args, uint32_t count) {
  // Word 1 of the new call is the procedure value. Its type supplies the parameters against which
  // the arguments are then bound.
  expr call = expr_new_call(expr_proc_value_of(slot_identifier(slot, coor), coor));
  expr_bind_arguments(expr_type(expr_word(call, 1)), call, args, count);
  return call;
}

// ---- SUCC, PRED, ABS, ORD, CHR, LENGTH --------------------------------------------------

expr succ_pred(expr_tag tag, int32_t step) {
  uint32_t coor = sc().token_position;
  expr x = ordinal_operand(name_then_paren_arg());
  EntryRef t = expr_type(x);
  require_ordinal_type(t, expr_coor(x));
  // An operand that is not constant gets no check here; the node takes the promoted type of the
  // operand.
  if (!is_const(x)) return expr_new_unary(tag, 0, promoted_integer_type(t), coor, x);
  // Folding checks against the base type, not the subrange. A constant of type 1..10 may therefore
  // step from 10 to 11 without a message if the base type holds 11.
  EntryRef base = base_type_of(t);
  // The step is taken in 64 bits. SUCC of the LONGINT 2147483647 becomes 2147483648, which
  // compares as above the high bound instead of wrapping to a negative number.
  int64_t v = int64_t{expr_const_int_value(x)} + step;
  bool in_range;
  if (type_unsigned(base))
    in_range = v >= static_cast<uint32_t>(low_of(base)) && v <= static_cast<uint32_t>(high_of(base));
  else
    in_range = v >= low_of(base) && v <= high_of(base);
  if (!in_range) range_message(expr_coor(x), "value out of range");
  // The constant is built even after a range message, from the low 32 bits of the result, so that
  // the caller gets a usable node.
  expr n = expr_new_node(expr_tag::CONST, 0, base, expr_coor(x), 1);
  expr_init_const(n, static_cast<uint32_t>(v), base, expr_coor(x));
  return n;
}
expr h_succ() { return succ_pred(expr_tag::SUCC, 1); }
expr h_pred() { return succ_pred(expr_tag::PRED, -1); }

expr h_abs() {
  uint32_t coor = sc().token_position;
  expr x = value_operand(name_then_paren_arg());
  EntryRef t = expr_type(x);
  if (is_integer_type(t)) {
    if (type_unsigned(t)) {
      fe_warning(expr_coor(x), "applying ABS to unsigned is meaningless");
      // An unsigned value is its own absolute value, so after the warning the operand is returned
      // without a new node.
      return x;
    }
    if (is_const(x)) {
      int32_t v = expr_const_int_value(x);
      // The negation is done on unsigned numbers because negating -2147483648 as int32_t is
      // undefined. That one value comes back unchanged; -5 gives 5.
      return expr_new_int_const(v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v,
                                sys::LONGINT, expr_coor(x));
    }
    return expr_new_unary(expr_tag::IABS, 0, sys_t(sys::LONGINT), coor, expr_convert_to(x, sys::LONGINT));
  }
  // INT64 goes to a run-time routine; what is left is converted to EXTENDED and so must be a
  // number that allows it.
  if (type_kind(t) == TYPE_INT64) return expr_call_system_conversion("%INT64_ABS", coor, &x, 1);
  return expr_new_unary(expr_tag::FABS, 0, sys_t(sys::EXTENDED), coor, expr_convert_to(x, sys::EXTENDED));
}

expr h_ord() {
  uint32_t coor = sc().token_position;
  expr x = ordinal_operand(name_then_paren_arg());
  EntryRef t = expr_type(x);
  require_ordinal_type(t, expr_coor(x));
  if (is_const(x)) return expr_new_int_const(expr_const_int_value(x), sys::LONGINT, expr_coor(x));
  // The result is a LONGINT subrange with the operand's own bounds, so ORD of a value of a type
  // 0..255 is again typed 0..255 and later checks still know the range.
  EntryRef range = new_subrange_type(low_of(t), high_of(t), sys_t(sys::LONGINT));
  return expr_new_retype(range, coor, x);
}

expr h_chr() {
  uint32_t coor = sc().token_position;
  expr x = expr_convert_to(name_then_paren_arg(), sys::WORD);
  if (is_const(x)) return expr_new_int_const(expr_const_int_value(x), sys::WCHAR, expr_coor(x));
  return expr_new_retype(sys_t(sys::WCHAR), coor, x);
}

// Switch V off while a value is converted to STRING.
struct SwitchOff {
  // Keeps only the state of the one bit. The destructor ORs it back, so changes made to other
  // switches in the meantime survive, and a bit that was clear beforehand is not turned on. As a
  // destructor it also runs when the conversion throws.
  explicit SwitchOff(uint32_t bit) : bit_(bit), saved_(sc().switches & bit) { sc().switches &= ~bit; }
  ~SwitchOff() { sc().switches |= saved_; }
  SwitchOff(const SwitchOff&) = delete;
  SwitchOff& operator=(const SwitchOff&) = delete;
  uint32_t bit_, saved_;
};

expr h_length() {
  uint32_t coor = sc().token_position;
  expr x = name_then_paren_arg();
  expr s;
  if (kind_of(x) == TYPE_OPEN_STRING) {
    s = expr_convert_to(x, sys::STRING);
    // The converted node must be a variable exactly when the operand was one, so its own LVALUE
    // bit is cleared before the operand's bit is copied in.
    expr_set_flags(s, static_cast<uint8_t>((expr_flags(s) & ~EXPR_LVALUE) | (expr_flags(x) & EXPR_LVALUE)));
  } else {
    SwitchOff v_off(scan_sw::V);
    s = expr_convert_to(x, sys::STRING);
  }
  // The first byte of a string value is its length, so the literal 'abc' folds to 3. The line
  // below relies on the same layout: the string retyped as BYTE is its length byte.
  if (is_const(s)) return expr_new_int_const(expr_value_bytes(s)[0], sys::BYTE, expr_coor(s));
  return expr_new_retype(sys_t(sys::BYTE), coor, s);
}

// ---- NEW, LOC, DISPOSE -----------------------------------------------------------------------

expr new_or_loc(uint32_t loc) {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  next_token();
  skip(TK_LPAREN);
  expr arg = expr_parse_assign_op();
  // A type name makes this the function form, p := NEW(PType), which yields the pointer. Otherwise
  // the operand must be a variable, and NEW(p) is a statement.
  bool function_form = expr_tag_of(arg) == expr_tag::TYPE_REF;
  EntryRef ptype;
  if (function_form) {
    ptype = type_ref_of(arg);
  } else {
    expr_require_variable(arg);
    ptype = expr_type(arg);
  }
  if (type_kind(ptype) != TYPE_POINTER) fe_fail(expr_coor(arg), "pointer type required");
  // An untyped pointer gives no target type, and so neither a size to allocate nor members to look
  // up.
  if (is_untyped_pointer(ptype)) fe_fail(expr_coor(arg), "POINTER type not allowed");
  MethodCall m;
  if (s.kind == TK_COMMA) {
    if (loc) fe_fail(s.token_position, "local dynamic objects not allowed");
    m = parse_method_call(ptype, mbr::F_CONSTRUCTOR, "constructor required");
  }
  skip(TK_RPAREN);
  // Both forms share one node layout. Only the function form has a result type; the statement form
  // is marked EXPR_NO_VALUE. If no method was given, m is empty and the argument count becomes 0.
  if (function_form) return new_dispose_node(expr_tag::NEW_FUNC, 0, ptype, coor, arg, m, loc);
  return new_dispose_node(expr_tag::NEW_PTR, EXPR_NO_VALUE, EntryRef{}, coor, arg, m, loc);
}
expr h_new() { return new_or_loc(0); }
expr h_loc() { return new_or_loc(1); }

expr h_dispose() {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  next_token();
  skip(TK_LPAREN);
  // DISPOSE needs a pointer value, not a variable, so the result of a function is accepted too.
  // expr_value_of makes the call when a parameterless function is named.
  expr p = expr_value_of(expr_parse());
  EntryRef ptype = expr_type(p);
  if ((expr_flags(p) & EXPR_NO_VALUE) || type_kind(ptype) != TYPE_POINTER)
    fe_fail(expr_coor(p), "pointer type required");
  if (is_untyped_pointer(ptype)) fe_fail(expr_coor(p), "POINTER type not allowed");
  MethodCall m;
  if (s.kind == TK_COMMA) m = parse_method_call(ptype, mbr::F_DESTRUCTOR, "destructor required");
  skip(TK_RPAREN);
  return new_dispose_node(expr_tag::DISPOSE, EXPR_NO_VALUE, EntryRef{}, coor, p, m, 0);
}

// ---- reals, SIZEOF, TYPEOF, CONCAT -------------------------------------------------------------

expr real_to_int(expr_tag tag) {
  uint32_t coor = sc().token_position;
  // The operand is brought to EXTENDED first, so an integer argument is accepted too and the tag
  // alone separates TRUNC from ROUND.
  expr x = expr_convert_to(name_then_paren_arg(), sys::EXTENDED);
  return expr_new_unary(tag, 0, sys_t(sys::LONGINT), coor, x);
}
expr h_trunc() { return real_to_int(expr_tag::TRUNC); }
expr h_round() { return real_to_int(expr_tag::ROUND); }

expr h_sizeof() {
  uint32_t coor = sc().token_position;
  next_token();
  expr x = parse_paren_top();
  expr_reject_statement(x);
  EntryRef t = type_ref_of(x);
  auto size_const = [&] { return expr_new_int_const(static_cast<int32_t>(type_size(t)), sys::LONGINT, coor); };
  // A type name always has its declared size, even for an object type with a VMT. The cases below
  // concern only variables and values.
  if (expr_tag_of(x) == expr_tag::TYPE_REF) return size_const();
  switch (type_kind(t)) {
    case TYPE_OBJECT:
      // A variable of an object type with a VMT may hold a descendant with a larger size, so the
      // answer is left to run time. Objects without a VMT fall through to the constant.
      if (object_has_vmt(t)) return expr_new_unary(expr_tag::SIZEOF, 0, sys_t(sys::LONGINT), coor, x);
      break;
    case TYPE_OPEN_STRING: return expr_new_unary(expr_tag::SIZEOF_OPNSTR, 0, sys_t(sys::LONGINT), coor, x);
    case TYPE_OPEN_ARRAY:
      return expr_new_unary(expr_tag::SIZEOF_OPNARR, expr_flags(x) & EXPR_LVALUE, sys_t(sys::DWORD), coor, x);
    default: break;
  }
  return size_const();
}

expr h_typeof() {
  uint32_t coor = sc().token_position;
  next_token();
  expr x = parse_paren_top();
  EntryRef t = type_ref_of(x);
  if (!object_has_vmt(t)) fe_fail(expr_coor(x), "argument of TYPEOF has no VMT");
  // For an instance the VMT has to be found at run time. For a type name it is known now, so the
  // code below builds the static address of the type's VMT block, whose reference takes words 1
  // and 2.
  if (expr_tag_of(x) != expr_tag::TYPE_REF) return expr_new_unary(expr_tag::TYPEOF, 0, sys_t(sys::POINTER), coor, x);
  expr n = expr_new_node(expr_tag::STATIC_ADDR, 0, sys_t(sys::POINTER), coor, 3);
  expr_set_ref_word(n, 1, follow_ref(t, objt::VMT_BLOCK));
  expr_set_word(n, 3, 0);
  return n;
}

// Values collected on the work stack, popped into a node's words from `first`.
struct WorkList {
  // Mark and depth are taken at construction, so an object of this type must exist before the
  // first push. words() then counts only what was pushed since, and a nested call's list can sit
  // on top of an outer one.
  size_t mark = work_stack_mark();
  size_t depth = work_stack_depth();
  uint32_t words() const { return static_cast<uint32_t>((work_stack_depth() - depth) / 4); }
  void pop_into(expr n, uint32_t first) {
    // The stack gives back the last value first, so the node is filled from its highest word down
    // and source order is kept. With three values and first = 2, the words are written in the
    // order 4, 3, 2.
    for (uint32_t i = words(); i > 0; --i) expr_set_word(n, first + i - 1, ws_pop_u32());
    FE_ASSERT(work_stack_depth() == depth, expr_module);
  }
  WorkList() = default;
  // Brings the stack back to the mark if a syntax error throws while values are still on it; after
  // pop_into nothing is left to drop.
  ~WorkList() { work_stack_release(mark); }
  WorkList(const WorkList&) = delete;
  WorkList& operator=(const WorkList&) = delete;
};

expr h_concat() {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  next_token();
  skip(TK_LPAREN);
  WorkList list;
  for (;;) {
    // The operand is parsed completely before it is pushed, so a CONCAT nested in it has already
    // removed its own values. One operand is enough; the node then holds a count of 1.
    ws_push_u32(expr_convert_to(expr_parse(), sys::STRING));
    if (s.kind != TK_COMMA) break;
    next_token();
  }
  skip(TK_RPAREN);
  expr n = expr_new_node(expr_tag::STR_CONCAT, 0, sys_t(sys::STRING), coor, 1 + list.words());
  expr_set_word(n, 1, list.words());
  list.pop_into(n, 2);
  return n;
}

// ---- statements without arguments, HALT, RUNERROR ---------------------------------------------

expr h_break() { return builtin_noarg(expr_tag::BREAK); }
expr h_continue() { return builtin_noarg(expr_tag::CONTINUE); }
expr h_fail() { return builtin_noarg(expr_tag::FAIL); }
expr h_exit() { return builtin_noarg(expr_tag::EXIT); }

expr halt_like(expr_tag tag) {
  uint32_t coor = sc().token_position;
  next_token();
  // Zero means that no operand was written, not an exit code of zero: HALT(0) stores a constant
  // node here.
  expr code = 0;
  // expr_parse starts on the opening parenthesis and reads it as part of the expression, which is
  // why nothing skips the parentheses here.
  if (sc().kind == TK_LPAREN) code = expr_convert_to(expr_parse(), sys::LONGINT);
  return expr_new_unary(tag, EXPR_NO_VALUE, EntryRef{}, coor, code);
}
expr h_halt() { return halt_like(expr_tag::HALT); }
expr h_runerror() { return halt_like(expr_tag::RUNERROR); }

// ---- SQR, INC, DEC, INCLUDE, EXCLUDE -------------------------------------------------------------

expr h_sqr() {
  uint32_t coor = sc().token_position;
  expr x = value_operand(name_then_paren_arg());
  EntryRef t = expr_type(x);
  if (!is_integer_type(t))
    return expr_new_unary(expr_tag::FSQR, 0, sys_t(sys::EXTENDED), coor, expr_convert_to(x, sys::EXTENDED));
  // Signedness picks both the node and the type of the result: a WORD operand is squared as DWORD,
  // a signed one as LONGINT.
  if (type_unsigned(t))
    return expr_new_unary(expr_tag::USQR, 0, sys_t(sys::DWORD), coor, expr_convert_to(x, sys::DWORD));
  return expr_new_unary(expr_tag::ISQR, 0, sys_t(sys::LONGINT), coor, expr_convert_to(x, sys::LONGINT));
}

expr inc_dec(expr_tag tag) {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  next_token();
  skip(TK_LPAREN);
  expr v = expr_parse();
  expr_require_variable(v);
  EntryRef t = expr_type(v);
  bool wide = type_kind(t) == TYPE_INT64;
  // For an INT64 the ordinal check is passed over, since that type takes the route through the
  // run-time routine below.
  if (!wide) require_ordinal_type2(t, expr_coor(v));
  expr step;
  if (s.kind == TK_COMMA) {
    next_token();
    step = wide ? expr_parse() : expr_convert_to(expr_parse(), sys::LONGINT);
  } else {
    // A missing step counts as the constant 1, so the code below has only one case to handle.
    step = expr_new_int_const(1, sys::LONGINT, s.token_position);
  }
  if (wide) {
    // v := v + n through the 64-bit run-time routine
    skip(TK_RPAREN);
    const expr args[2] = {v, step};
    // INC(v, n) on an INT64 becomes v := %INT64_ADD(v, n). The same node v serves as argument and
    // as target of the assignment.
    expr sum = expr_call_system_conversion(tag == expr_tag::INC ? "%INT64_ADD" : "%INT64_SUB", coor, args, 2);
    return expr_new_assignment(v, sum, coor);
  }
  if ((s.switches & scan_sw::TPO) && type_kind(t) == TYPE_POINTER) {
    // Under switch TPO a pointer moves by whole targets: INC(p, 3) with an 8-byte target adds 24.
    // A target of size 0 counts as 1, so the step stays in bytes. Without the switch the step is
    // used as written.
    uint32_t size = type_size(follow_ref(t, td::TARGET));
    if (size == 0) size = 1;
    expr scale = expr_new_int_const(static_cast<int32_t>(size), sys::LONGINT, expr_coor(step));
    step = expr_fold_int_binop(sys_t(sys::LONGINT), expr_tag::OP_MUL, step, scale, fold_mul_unsigned,
                               fold_mul_signed);
  }
  skip(TK_RPAREN);
  return statement_node(tag, coor, v, step);
}
expr h_inc() { return inc_dec(expr_tag::INC); }
expr h_dec() { return inc_dec(expr_tag::DEC); }

expr include_exclude(expr_tag tag) {
  uint32_t coor = sc().token_position;
  next_token();
  skip(TK_LPAREN);
  expr set = expr_parse();
  // The set is changed in place, so a set value such as a constructor is refused.
  if (!expr_is_variable(set) || (expr_flags(set) & EXPR_NO_VALUE) || kind_of(set) != TYPE_SET)
    fe_fail(expr_coor(set), "set variable required");
  skip(TK_COMMA);
  expr element = expr_char_literal_to_char(expr_parse());
  // A literal such as 'A' has to become a character first; as a string it could not be converted
  // to the element type of a set of characters.
  element = expr_convert_or_fail(element, follow_ref(expr_type(set), td::ELEMENT));
  skip(TK_RPAREN);
  return statement_node(tag, coor, set, element);
}
expr h_include() { return include_exclude(expr_tag::INCLUDE); }
expr h_exclude() { return include_exclude(expr_tag::EXCLUDE); }

// ---- MEM, PORT, PTR, SEG, OFS, ADDR ---------------------------------------------------------------

// seg:ofs as the DWORD seg * 16 + ofs, or a plain address; the current token
// opens the list and `close` ends it.
expr linear_address(uint8_t close) {
  ScanState& s = sc();
  next_token();
  expr a = expr_convert_to(expr_parse(), sys::DWORD);
  // The separator follows from the closing token: MEM[seg:ofs] uses a colon, PTR(seg, ofs) a
  // comma. If it is absent, the single expression is the whole address.
  uint8_t separator = close == TK_RBRACK ? TK_COLON : TK_COMMA;
  if (s.kind == separator) {
    next_token();
    expr ofs = expr_convert_to(expr_parse(), sys::DWORD);
    EntryRef dword = sys_t(sys::DWORD);
    expr four = expr_new_int_const(4, sys::DWORD, expr_coor(a));
    // Shifting left by 4 multiplies the segment by 16: $40:$17 becomes $400 + $17 = $417. Both
    // steps go through the folding helpers, which take constant operands into account.
    a = expr_fold_int_binop(dword, expr_tag::OP_SHL, a, four, fold_shl, fold_shl);
    a = expr_fold_int_binop(dword, expr_tag::OP_ADD, a, ofs, fold_add_unsigned, fold_add_signed);
  }
  skip(close);
  return a;
}

expr mem_node(expr_tag tag, uint32_t type, uint8_t flags, uint8_t open, uint8_t close) {
  uint32_t coor = sc().token_position;
  next_token();
  // This only checks the opening token; linear_address steps over it. Skipping it here would lose
  // the first token of the address.
  require(open);
  expr address = linear_address(close);
  return expr_new_binary(tag, flags, sys_t(type), coor, 0, address);
}
expr h_mem() { return mem_node(expr_tag::MEM, sys::BYTE, EXPR_LVALUE, TK_LBRACK, TK_RBRACK); }
expr h_memw() { return mem_node(expr_tag::MEMW, sys::WORD, EXPR_LVALUE, TK_LBRACK, TK_RBRACK); }
expr h_memd() { return mem_node(expr_tag::MEMD, sys::LONGINT, EXPR_LVALUE, TK_LBRACK, TK_RBRACK); }
expr h_meml() { return mem_node(expr_tag::MEML, sys::LONGINT, EXPR_LVALUE, TK_LBRACK, TK_RBRACK); }
// PTR has no EXPR_LVALUE flag: it yields a pointer value, while the MEM forms denote memory that
// can be assigned to.
expr h_ptr() { return mem_node(expr_tag::PTR, sys::POINTER, 0, TK_LPAREN, TK_RPAREN); }

expr port_node(expr_tag tag, uint32_t type) {
  uint32_t coor = sc().token_position;
  next_token();
  skip(TK_LBRACK);
  expr port = expr_convert_to(expr_parse(), sys::WORD);
  skip(TK_RBRACK);
  return expr_new_unary(tag, 0, sys_t(type), coor, port);
}
expr h_port() { return port_node(expr_tag::PORT, sys::BYTE); }
expr h_portw() { return port_node(expr_tag::PORTW, sys::WORD); }
expr h_portd() { return port_node(expr_tag::PORTD, sys::LONGINT); }

expr h_seg() {
  uint32_t coor = sc().token_position;
  expr x = name_then_paren_arg();
  fe_warning(coor, "obsolete function SEG always returns 0");
  expr_reject_statement(x);
  uint8_t k = kind_of(x);
  if (k != TYPE_PROC && k != TYPE_FUNC) expr_require_variable(x);
  // The node keeps the operand next to the constant 0, so the argument stays in the tree although
  // the result does not depend on it.
  return expr_new_binary(expr_tag::SEQ, 0, sys_t(sys::LONGINT), coor, x,
                         expr_new_int_const(0, sys::LONGINT, coor));
}

expr h_ofs() {
  uint32_t coor = sc().token_position;
  // OFS and ADDR take the same address and differ only in its type, DWORD here and POINTER below.
  return expr_address_of(name_then_paren_arg(), sys_t(sys::DWORD), coor);
}
expr h_addr() {
  uint32_t coor = sc().token_position;
  return expr_address_of(name_then_paren_arg(), sys_t(sys::POINTER), coor);
}

// ---- LOW, HIGH -------------------------------------------------------------------------------------

// Array [1..n] OF LONGINT, the type of the bounds of an n-dimensional open array.
EntryRef bounds_array_type(uint32_t n) {
  // The index runs from 1 to n, so a three-dimensional open array has bounds of type array [1..3]
  // of LONGINT.
  EntryRef index = new_subrange_type(1, static_cast<int32_t>(n), sys_t(sys::LONGINT));
  return new_array_type(index, sys_t(sys::LONGINT));
}

expr ordinal_bound(EntryRef t, bool high, uint32_t coor) {
  // The bound keeps the type it belongs to: HIGH of an enumeration is its last element, not a
  // LONGINT.
  expr n = expr_new_node(expr_tag::CONST, 0, t, coor, 1);
  expr_init_const(n, static_cast<uint32_t>(high ? high_of(t) : low_of(t)), t, coor);
  return n;
}

expr low_high(bool high) {
  uint32_t coor = sc().token_position;
  next_token();
  expr x = parse_paren_top();
  expr_reject_statement(x);
  EntryRef t = type_ref_of(x);
  switch (type_kind(t)) {
    case TYPE_ORDINAL: return ordinal_bound(t, high, coor);
    // For an array the answer is a bound of the index type, so an array indexed by 'a'..'z' has
    // the characters 'a' and 'z' as its bounds.
    case TYPE_ARRAY: return ordinal_bound(follow_ref(t, td::INDEX), high, coor);
    case TYPE_INT64:
      // The low word comes first: 0xFFFFFFFF and 0x7FFFFFFF make 9223372036854775807, while 0 and
      // 0x80000000 make the smallest INT64.
      return high ? expr_new_int64_const(0xFFFFFFFFu, 0x7FFFFFFFu, coor) : expr_new_int64_const(0, 0x80000000u, coor);
    case TYPE_STRING:
      // HIGH of a string type is its declared maximum length, not the current length, so a
      // string[20] gives 20. LOW is 0, the position of the length byte.
      return expr_new_int_const(high ? static_cast<int32_t>(timg(t).u32(t.offs + td::MAX_LEN)) : 0, sys::LONGINT,
                                coor);
    case TYPE_OPEN_STRING:
      if (high) return expr_new_unary(expr_tag::OPNSTR_HIGH, 0, sys_t(sys::LONGINT), coor, x);
      return expr_new_int_const(0, sys::LONGINT, coor);
    case TYPE_OPEN_ARRAY: {
      bool simple = timg(t).u32(t.offs + td::SIMPLE) != 0;
      uint32_t dims = timg(t).u32(t.offs + td::DIMENSIONS);
      if (high) {
        // A simple open array has a single LONGINT as its high bound. Otherwise the result is an
        // array with one bound for each dimension.
        EntryRef rt = simple ? sys_t(sys::LONGINT) : bounds_array_type(dims);
        return expr_new_unary(expr_tag::OPNARR_HIGH, 0, rt, coor, x);
      }
      if (simple) return expr_new_int_const(0, sys::LONGINT, coor);
      // Limits the constant to 0x4000 * 4 = 65536 bytes. The low bounds are all zero, so three
      // dimensions give 12 zero bytes.
      if (dims > 0x4000) fe_fail(coor, "expression too complex");
      std::vector<uint8_t> zeros(4 * dims, 0);
      return expr_new_bytes_const(bounds_array_type(dims), coor, zeros.data(), 4 * dims);
    }
    default:
      // fe_error returns, so a constant 0 stands in for the bound and the rest of the source can
      // still be parsed.
      fe_error(expr_coor(x), "non ordinal type");
      return expr_new_int_const(0, sys::LONGINT, coor);
  }
}
expr h_low() { return low_high(false); }
expr h_high() { return low_high(true); }

// ---- text I/O ------------------------------------------------------------------------------------------

struct TextIo {
  // plain is the tag for text files, file_of the one for typed files. writes selects values with a
  // format instead of variables, and line marks the forms that accept no typed file.
  expr_tag plain, file_of;
  uint32_t std_slot;
  bool writes, line;
};

expr text_io(const TextIo& io) {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  next_token();
  expr file = 0;
  // Created before any item is parsed, so the words it counts are exactly those of this call.
  WorkList slots;
  uint32_t count = 0;
  if (s.kind == TK_LPAREN) {
    next_token();
    // The first argument has to be parsed before its type can show whether it is the file or
    // already the first item.
    expr first = expr_value_of(expr_parse());
    EntryRef ft = expr_type(first);
    bool more = true;
    if (!(expr_flags(first) & EXPR_NO_VALUE) && type_kind(ft) == TYPE_FILE) {
      if (is_untyped_file(ft)) fe_fail(expr_coor(first), "untyped file not allowed");
      if (!is_text_file(ft)) {
        if (io.line) fe_fail(expr_coor(first), "TEXT file required");
        expr_require_variable(first);
        // A typed file takes exactly one element per call, which must be a variable of the element
        // type even for WRITE. Nothing has been pushed yet, so returning here leaves the work
        // stack as it was.
        skip(TK_COMMA);
        expr v = expr_convert_or_fail(expr_parse(), follow_ref(ft, td::ELEMENT));
        expr_require_variable(v);
        skip(TK_RPAREN);
        return expr_new_binary(io.file_of, EXPR_NO_VALUE, sys_t(sys::VOID_), coor, first, v);
      }
      file = first;
      // READLN(f) or WRITE(f) has no items: more becomes false and the loop is not entered.
      more = s.kind == TK_COMMA;
      if (more) next_token();
    }
    // If the first argument was not a file, it is the first item and must not be parsed again;
    // value = 0 asks for a new expression on later rounds. The loop ends at the first token that
    // is not a comma.
    for (expr value = file ? 0 : first; more;) {
      if (!value) value = expr_parse();
      if (io.writes) {
        value = expr_value_of(value);
        expr_reject_statement(value);
        expr_parse_write_format(&count, value);
      } else {
        expr_require_variable(value);
        ws_push_u32(value);
        ++count;
      }
      value = 0;
      if (s.kind != TK_COMMA) break;
      next_token();
    }
    skip(TK_RPAREN);
  }
  // Without a file argument the call works on the standard text variable of its direction, input
  // for reading and output for writing.
  if (!file) file = standard_text_variable(io.std_slot, coor);
  // The size comes from the words pushed, not from count, because a written item takes two or
  // three words. WRITE(x:8:2, n) with a real x and an integer n pushes 3 + 2 words, so the node
  // has 7 words and a count of 2.
  expr n = expr_new_node(io.plain, EXPR_NO_VALUE, EntryRef{}, coor, 2 + slots.words());
  expr_set_word(n, 1, count);
  expr_set_word(n, 2, file);
  slots.pop_into(n, 3);
  return n;
}
expr h_read() { return text_io({expr_tag::READ, expr_tag::READ_FILEOF, slot_input, false, false}); }
expr h_readln() { return text_io({expr_tag::READLN, expr_tag::READ_FILEOF, slot_input, false, true}); }
expr h_write() { return text_io({expr_tag::WRITE, expr_tag::WRITE_FILEOF, slot_output, true, false}); }
expr h_writeln() { return text_io({expr_tag::WRITELN, expr_tag::WRITE_FILEOF, slot_output, true, true}); }

expr h_str() {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  next_token();
  skip(TK_LPAREN);
  WorkList slots;
  uint32_t count = 0;
  expr last = 0;
  size_t before_last = work_stack_mark();
  for (;;) {
    // Which argument is the destination is known only once no comma follows. Each round therefore
    // remembers the stack position before its argument, so that the last one can be taken off
    // again.
    before_last = work_stack_mark();
    last = expr_value_of(expr_parse());
    expr_parse_write_format(&count, last);
    if (s.kind != TK_COMMA) break;
    next_token();
  }
  // At least one value and the destination are needed, so a lone argument is reported as a missing
  // comma.
  if (count < 2) expected(token_name(TK_COMMA));
  skip(TK_RPAREN);
  // The destination's own slots leave the list.
  work_stack_release(before_last);
  expr dst = expr_convert_to(last, sys::OPEN_STRING);
  expr_require_variable(dst);
  expr n = expr_new_node(expr_tag::STR, EXPR_NO_VALUE, EntryRef{}, coor, 2 + slots.words());
  // The destination was counted like a value, hence count - 1. STR(x:8:2, s) with a real x keeps
  // three words for x and drops those of s, giving a node of 5 words with a count of 1.
  expr_set_word(n, 1, count - 1);
  expr_set_word(n, 2, dst);
  slots.pop_into(n, 3);
  return n;
}

// ---- VAL and the file routines ---------------------------------------------------------------------

expr h_val() {
  uint32_t coor = sc().token_position;
  next_token();
  skip(TK_LPAREN);
  expr str = expr_convert_to(expr_parse(), sys::STRING);
  skip(TK_COMMA);
  expr v = expr_parse();
  expr_require_variable(v);
  skip(TK_COMMA);
  expr code = expr_parse();
  expr_require_variable(code);
  skip(TK_RPAREN);
  EntryRef ct = expr_type(code);
  // The types must match one of these exactly; a subrange of WORD, for example, is a different
  // reference. The run-time routine receives this variable as an argument.
  if (!is_sys(ct, sys::WORD) && !is_sys(ct, sys::DWORD) && !is_sys(ct, sys::SMALLINT) && !is_sys(ct, sys::LONGINT))
    fe_fail(expr_coor(code), "type of variable must be WORD, DWORD, SMALLINT, INTEGER or LONGINT");
  EntryRef vt = expr_type(v);
  const char* name;
  // The type of the target picks the routine. The last branch does not return, so name is set
  // whenever the lines below are reached.
  if (is_integer_type(vt)) name = "%SYS_VAL_INT";
  else if (type_kind(vt) == TYPE_REAL) name = "%SYS_VAL_REAL";
  else if (type_kind(vt) == TYPE_INT64) name = "%SYS_VAL_INT64";
  else fe_fail(expr_coor(v), "type of variable must be REAL or INTEGER");
  const expr args[2] = {str, code};
  // VAL(s, n, c) with an integer n becomes n := %SYS_VAL_INT(s, c): the routine returns the number
  // and gets the code variable as its second argument.
  return expr_new_assignment(v, expr_call_system_conversion(name, coor, args, 2), coor);
}

// `(` file variable; the current token is the name.
expr file_argument() {
  // Stops after the file variable, so the caller must still read any further arguments and the
  // closing parenthesis.
  next_token();
  skip(TK_LPAREN);
  expr f = expr_parse();
  if (!expr_is_variable(f) || (expr_flags(f) & EXPR_NO_VALUE) || kind_of(f) != TYPE_FILE)
    fe_fail(expr_coor(f), "FILE variable required");
  return f;
}

expr open_file(expr_tag untyped, expr_tag text, expr_tag typed) {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  expr f = file_argument();
  EntryRef ft = expr_type(f);
  expr n;
  if (is_untyped_file(ft)) {
    // A record size may be given only for an untyped file. Zero records that none was written; for
    // the other kinds a comma is refused by the final skip.
    expr size = 0;
    if (s.kind == TK_COMMA) {
      next_token();
      size = expr_convert_to(expr_parse(), sys::LONGINT);
    }
    n = expr_new_binary(untyped, EXPR_NO_VALUE, EntryRef{}, coor, f, size);
  } else if (is_text_file(ft)) {
    n = expr_new_binary(text, EXPR_NO_VALUE, EntryRef{}, coor, f, 0);
  } else {
    // For a typed file the second word is the element size in bytes as a plain number, 4 for a
    // file of LONGINT, whereas for an untyped file it is an expression node. Code that reads the
    // word must go by the tag.
    n = expr_new_binary(typed, EXPR_NO_VALUE, EntryRef{}, coor, f, type_size(follow_ref(ft, td::ELEMENT)));
  }
  skip(TK_RPAREN);
  return n;
}
expr h_reset() { return open_file(expr_tag::RESET_FILE, expr_tag::RESET_TEXT, expr_tag::RESET_FILEOF); }
expr h_append() { return open_file(expr_tag::APPEND_FILE, expr_tag::APPEND_TEXT, expr_tag::APPEND_FILEOF); }
expr h_rewrite() { return open_file(expr_tag::REWRITE_FILE, expr_tag::REWRITE_TEXT, expr_tag::REWRITE_FILEOF); }

// Returns its argument, so it can be wrapped round file_argument; it fails before the remaining
// arguments are read.
expr not_text(expr f) {
  if (is_text_file(expr_type(f))) fe_fail(expr_coor(f), "TEXT file not allowed");
  return f;
}

expr h_close() {
  uint32_t coor = sc().token_position;
  expr f = file_argument();
  skip(TK_RPAREN);
  return expr_new_unary(expr_tag::CLOSE, EXPR_NO_VALUE, sys_t(sys::VOID_), coor, f);
}

expr file_function(expr_tag tag, uint32_t type, bool text_allowed) {
  uint32_t coor = sc().token_position;
  expr f = file_argument();
  if (!text_allowed) not_text(f);
  skip(TK_RPAREN);
  return expr_new_unary(tag, 0, sys_t(type), coor, f);
}
expr h_filepos() { return file_function(expr_tag::FILEPOS, sys::LONGINT, false); }
expr h_filesize() { return file_function(expr_tag::FILESIZE, sys::LONGINT, false); }
// EOF and EOLN without a file test the standard input, as in the language
// they come from; with one, the file in parentheses.
expr input_or_file_argument(uint32_t coor) {
  // The name has already been read by the caller, so without a parenthesis no token is consumed
  // here.
  if (sc().kind != TK_LPAREN) return standard_text_variable(slot_input, coor);
  skip(TK_LPAREN);
  expr f = expr_parse();
  if (!expr_is_variable(f) || (expr_flags(f) & EXPR_NO_VALUE) || kind_of(f) != TYPE_FILE)
    fe_fail(expr_coor(f), "FILE variable required");
  skip(TK_RPAREN);
  return f;
}
expr h_eoln() {
  uint32_t coor = sc().token_position;
  next_token();
  return expr_new_unary(expr_tag::EOLN, 0, sys_t(sys::BYTEBOOL), coor, input_or_file_argument(coor));
}
expr h_eof() {
  uint32_t coor = sc().token_position;
  next_token();
  expr f = input_or_file_argument(coor);
  // The tag follows the type of the file. Without an argument the standard input is a TEXT
  // variable, so EOF alone gives TEXT_EOF.
  expr_tag tag = is_text_file(expr_type(f)) ? expr_tag::TEXT_EOF : expr_tag::EOF_;
  return expr_new_unary(tag, 0, sys_t(sys::BYTEBOOL), coor, f);
}

expr h_seek() {
  uint32_t coor = sc().token_position;
  expr f = not_text(file_argument());
  skip(TK_COMMA);
  expr position = expr_convert_to(expr_parse(), sys::LONGINT);
  skip(TK_RPAREN);
  return statement_node(expr_tag::SEEK, coor, f, position);
}

expr h_truncate() {
  uint32_t coor = sc().token_position;
  expr f = not_text(file_argument());
  skip(TK_RPAREN);
  return expr_new_unary(expr_tag::TRUNCATE, EXPR_NO_VALUE, sys_t(sys::VOID_), coor, f);
}

expr h_assign() {
  uint32_t coor = sc().token_position;
  expr f = file_argument();
  skip(TK_COMMA);
  expr name = expr_convert_to(expr_parse(), sys::STRING);
  skip(TK_RPAREN);
  return statement_node(expr_tag::ASSIGN, coor, f, name);
}

// A statement node of the standard procedure `tag` with its operands.
expr statement_node(expr_tag tag, uint32_t coor, std::initializer_list<expr> operands) {
  // Operands fill words 1 onwards in list order, and an absent one still takes its word as 0, so
  // each operand keeps a fixed place. BLOCKREAD without a result variable has four words, the last
  // of them 0.
  expr n = expr_new_node(tag, EXPR_NO_VALUE, sys_t(sys::VOID_), coor, static_cast<uint32_t>(operands.size()));
  uint32_t i = 0;
  for (expr operand : operands) expr_set_word(n, ++i, operand);
  return n;
}

expr block_io(expr_tag tag) {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  expr f = file_argument();
  // BLOCKREAD and BLOCKWRITE count in records, whose size belongs to the opening of an untyped
  // file, so typed and text files are refused.
  if (!is_untyped_file(expr_type(f))) fe_fail(expr_coor(f), "untyped file required");
  skip(TK_COMMA);
  expr buffer = expr_parse();
  expr_require_variable(buffer);
  skip(TK_COMMA);
  expr count = expr_convert_to(expr_parse(), sys::LONGINT);
  expr result = 0;
  if (s.kind == TK_COMMA) {
    next_token();
    result = expr_convert_to(expr_parse(), sys::LONGINT);
    // The check comes after the conversion, so it is the converted operand that must still be a
    // variable to receive the result.
    expr_require_variable(result);
  }
  skip(TK_RPAREN);
  return statement_node(tag, coor, {f, buffer, count, result});
}
expr h_blockread() { return block_io(expr_tag::BLOCKREAD); }
expr h_blockwrite() { return block_io(expr_tag::BLOCKWRITE); }

expr h_fillchar() {
  uint32_t coor = sc().token_position;
  next_token();
  skip(TK_LPAREN);
  expr v = expr_parse();
  expr_require_variable(v);
  skip(TK_COMMA);
  expr count = expr_convert_to(expr_parse(), sys::LONGINT);
  skip(TK_COMMA);
  // ordinal_operand turns a literal such as ' ' into a character, so FILLCHAR(b, 10, ' ') passes
  // the ordinal check that follows.
  expr value = ordinal_operand(expr_parse());
  require_ordinal_type(expr_type(value), expr_coor(value));
  skip(TK_RPAREN);
  return statement_node(expr_tag::FILLCHAR, coor, {v, count, value});
}

expr h_settextbuf() {
  ScanState& s = sc();
  uint32_t coor = s.token_position;
  next_token();
  skip(TK_LPAREN);
  expr text = expr_convert_to(expr_parse(), sys::TEXT);
  expr_require_variable(text);
  skip(TK_COMMA);
  expr buffer = expr_parse();
  expr_require_variable(buffer);
  expr size = 0;
  if (s.kind == TK_COMMA) {
    next_token();
    size = expr_convert_to(expr_parse(), sys::LONGINT);
  } else if (kind_of(buffer) == TYPE_VOID) {
    // A buffer of type VOID has no size of its own, so leaving out the third argument is an error.
    // For other buffers the size word stays 0.
    fe_fail(expr_coor(buffer), "untyped buffer required explicit type size");
  }
  skip(TK_RPAREN);
  return statement_node(expr_tag::SETTEXTBUF, coor, {text, buffer, size});
}

// ---- ASSIGNED, RANDOM, SEEKEOLN, SEEKEOF, ASSERT ----------------------------------------------------

expr h_assigned() {
  uint32_t coor = sc().token_position;
  expr x = name_then_paren_arg();
  expr_reject_statement(x);
  switch (kind_of(x)) {
    case TYPE_POINTER:
    case TYPE_INTERFACE: break;
    case TYPE_PROC:
    case TYPE_FUNC:
      // The operand has not been passed through expr_value_of, so a procedure variable is still a
      // reference here and not a call. Wrapping it in a pointer type lets it be compared with nil
      // below.
      x = expr_new_unary(expr_tag::REF_PROC, expr_flags(x) & EXPR_LVALUE, new_pointer_type(expr_type(x)),
                         expr_coor(x), x);
      break;
    default: fe_fail(expr_coor(x), "argument of assigned must be pointer, interface or procedure");
  }
  // ASSIGNED(x) is built as the comparison x <> nil, with the condition given as the node's last
  // word.
  return expr_new_binary(expr_tag::OP_CMP, 0, sys_t(sys::BYTEBOOL), coor, x,
                         expr_new_nil(sys_t(sys::POINTER), coor), condition_row(CI_NE));
}

expr h_random() {
  uint32_t coor = sc().token_position;
  next_token();
  // RANDOM without parentheses and RANDOM(n) are two different run-time functions: the first takes
  // no argument, the second a LONGINT.
  if (sc().kind != TK_LPAREN) return slot_call(slot_random_real, coor, nullptr, 0);
  expr n = expr_convert_to(expr_parse_paren_arg(), sys::LONGINT);
  return slot_call(slot_random_int, coor, &n, 1);
}

expr seek_text(uint32_t slot) {
  uint32_t coor = sc().token_position;
  next_token();
  expr text;
  if (sc().kind == TK_LPAREN) {
    // A given file must convert to TEXT and still be a variable; without one, the standard input
    // is passed to the run-time function.
    text = expr_convert_to(expr_parse_paren_arg(), sys::TEXT);
    expr_require_variable(text);
  } else {
    text = standard_text_variable(slot_input, coor);
  }
  return slot_call(slot, coor, &text, 1);
}
expr h_seekeoln() { return seek_text(slot_seek_eoln); }
expr h_seekeof() { return seek_text(slot_seek_eof); }

expr h_assert() {
  uint32_t coor = sc().token_position;
  // The condition is parsed and checked even when assertions are off, so the source stays in step
  // and its errors are reported either way.
  expr cond = expr_convert_to(name_then_paren_arg(), sys::LONGBOOL);
  // With assertions off the call leaves an empty statement, and the condition does not reach the
  // tree.
  if (!assert_eval) return expr_new_node(expr_tag::EMPTY, EXPR_NO_VALUE, sys_t(sys::VOID_), coor, 0);
  fil_tab_entry* file = nullptr;
  int32_t offset = -1;
  // The call inside the assertion also fills file and offset, which the next lines use, so
  // FE_ASSERT must evaluate its argument in every build.
  FE_ASSERT(position_to_file(nullptr, coor, file, offset) && file, expr_module);
  int line = text_line_col(offset, file, nullptr);
  const std::string& name = file->name;
  // The file name and line are worked out now and passed as constants after the condition, so the
  // run-time routine can name the place in the source.
  const expr args[3] = {cond,
                        expr_new_string_const(coor, name.c_str(), static_cast<uint32_t>(name.size())),
                        expr_new_int_const(line, sys::DWORD, coor)};
  return expr_call_system_conversion("%ASSERT", coor, args, 3);
}

using handler_fn = expr (*)();
// The order of entries in stdprocs.inc defines the procedure numbers: entry n - 1 handles number
// n. Too many entries fail to compile, while too few would leave null pointers at the end, so
// STDPROC_COUNT must change with the list.
constexpr std::array<handler_fn, sys::STDPROC_COUNT> handlers = {
#define STDPROC(name, handler) handler,
#include "stdprocs.inc"
};

}  // namespace

// The current token must still be the procedure's name, because the handlers take their position
// from it before they move on. The numbers start at 1, so 0 fails the assertion.
expr expr_parse_builtin(uint32_t number) {
  FE_ASSERT(number >= 1 && number <= handlers.size(), expr_module);
  return handlers[number - 1]();
}

expr expr_parse_paren_arg() {
  uint32_t coor = sc().token_position;
  skip(TK_LPAREN);
  expr e = expr_parse();
  skip(TK_RPAREN);
  // The result takes the position of the opening parenthesis, so messages about the argument point
  // there. with_coor leaves the inner node unchanged.
  return with_coor(e, coor);
}

void expr_parse_write_format(uint32_t* count, expr value) {
  ScanState& s = sc();
  ws_push_u32(value);
  expr width = 0;
  if (s.kind == TK_COLON) {
    next_token();
    width = expr_convert_to(expr_parse(), sys::LONGINT);
  }
  ws_push_u32(width);
  // The number of words depends on the type: value and width for most items, and a third word for
  // a real. A reader of the list must look at the value's type to find the next item. For other
  // types a second colon is left for the caller, which does not accept it.
  if (kind_of(value) == TYPE_REAL) {
    expr precision = 0;
    if (s.kind == TK_COLON) {
      next_token();
      precision = expr_convert_to(expr_parse(), sys::LONGINT);
    }
    ws_push_u32(precision);
  }
  ++*count;
}

expr builtin_noarg(expr_tag tag) {
  // The node is built before next_token because its position is that of the name, which is still
  // the current token.
  expr n = expr_new_node(tag, EXPR_NO_VALUE, sys_t(sys::VOID_), sc().token_position, 0);
  next_token();
  return n;
}

}  // namespace orvpc
