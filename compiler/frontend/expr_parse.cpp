// Precedence levels of the expression parser and its unary level.
#include "expr_parse.h"

#include "const_fold.h"
#include "report.h"
#include "types.h"

namespace orvpc {

// One state shared by every parse; expr_parse changes it for its own duration and puts it back.
ExprParseState& expr_state() {
  static ExprParseState s;
  return s;
}

std::vector<FunctionBody>& expr_function_bodies() {
  static std::vector<FunctionBody> bodies;
  return bodies;
}

namespace {

bool is_const(expr n) { return expr_tag_of(n) == expr_tag::CONST; }

// Parameterless procedures are called, statements refused: what `-` and NOT
// need of their operand.
expr unary_operand(expr x) {
  // The call has to be made first: a procedure becomes a no-value node only once called, and the
  // next line then refuses it.
  x = expr_value_of(x);
  expr_reject_statement(x);
  return x;
}

expr parse_negation(uint32_t coor) {
  next_token();
  expr x = expr_parse_factor();
  // A user operator sees the operand before any conversion or implicit call, so its own type
  // decides the match.
  if (expr u = expr_user_operator("-", 1, &x, coor)) return u;
  x = unary_operand(x);
  uint8_t kind = type_kind(expr_type(x));
  // Widening comes before negation, so a one-byte 200 gives -200 and doesn't wrap within its byte.
  uint32_t target = kind == TYPE_REAL ? sys::EXTENDED : kind == TYPE_INT64 ? sys::INT64 : sys::LONGINT;
  x = expr_convert_or_fail(x, system_ref(target));
  if (target == sys::INT64) return op_call_system("%INT64_NEG", coor, &x, 1);
  if (target == sys::EXTENDED) {
    // The folded constant is typed DOUBLE because its value was computed as one; the unfolded form
    // stays EXTENDED.
    if (is_const(x)) return expr_new_real_const(-expr_const_real_value(x), system_ref(sys::DOUBLE), coor);
    return expr_new_unary(expr_tag::OP_FNEG, 0, system_ref(sys::EXTENDED), coor, x);
  }
  if (is_const(x)) {
    int32_t v = expr_const_int_value(x);
    // The negative of the lowest 32-bit value doesn't fit, so it is handled before -v is formed.
    // Switch Q decides between error and warning, and the value stays unchanged.
    if (v == INT32_MIN) {
      if (scan().switches & scan_sw::Q) fe_error(coor, "integer overflow");
      else fe_warning(coor, "integer overflow");
      return expr_new_int_const(v, sys::LONGINT, coor);
    }
    return expr_new_int_const(-v, sys::LONGINT, coor);
  }
  return expr_new_unary(expr_tag::OP_NEG, 0, system_ref(sys::LONGINT), coor, x);
}

expr parse_not(uint32_t coor) {
  next_token();
  expr x = expr_parse_factor();
  if (expr u = expr_user_operator("NOT", 1, &x, coor)) return u;
  x = unary_operand(x);
  EntryRef t = expr_type(x);
  if (is_integer_type(t)) {
    // On integers NOT flips the bits, so NOT 0 folds to -1; a constant becomes LONGINT, while
    // other operands get the integer type of their own size.
    if (is_const(x)) return expr_new_int_const(~expr_const_int_value(x), sys::LONGINT, coor);
    return expr_new_unary(expr_tag::OP_NOT_INT, 0, system_ref(integer_type_of_size(t)), coor, x);
  }
  uint8_t kind = type_kind(t);
  if (kind == TYPE_VARIANT) return op_call_system("%VARIANT_NOT", coor, &x, 1);
  if (kind == TYPE_INT64) return op_call_system("%INT64_NOT", coor, &x, 1);
  x = expr_convert_or_fail(x, system_ref(sys::BYTEBOOL));
  // Only the low byte counts as the truth value, so the rest of the word is masked off: zero gives
  // 1, anything else 0.
  if (is_const(x)) return expr_new_int_const((expr_word(x, 1) & 0xFF) == 0 ? 1 : 0, sys::BYTEBOOL, coor);
  return expr_new_unary(expr_tag::OP_NOT_LOG, 0, system_ref(sys::BYTEBOOL), coor, x);
}

expr parse_address(uint32_t coor) {
  next_token();
  // A repeated @ recurses, so the outer one takes the address of the node that the inner one
  // built.
  expr x = scan().kind == TK_AT ? parse_address(scan().token_position) : expr_parse_designator(1);
  bool typed = scan().switches & scan_sw::T;
  EntryRef type = typed ? new_pointer_type(expr_type(x)) : system_ref(sys::POINTER);
  expr a = expr_address_of(x, type, coor);
  EntryRef xt = expr_type(x);
  // The plain pointer type says nothing about the object, so its type is noted on the node; a
  // typed pointer already carries it.
  if (!typed && xt.offs && type_kind(xt) == TYPE_OBJECT) a = expr_with_object_note(a, xt);
  return a;
}

// One left-associative level: operators accepted by `takes`, operands
// parsed by `next`.
template <typename Accept>
expr binary_loop(expr_level_fn next, Accept takes) {
  expr left = next();
  for (;;) {
    uint8_t k = scan().kind;
    if (!takes(k)) return left;
    // The result becomes the next left operand, so a - b - c groups as (a - b) - c.
    left = expr_binary_level(*op_head_of(k), left, next);
  }
}

}  // namespace

expr expr_parse() {
  // `=` compares for the duration; an abort unwinds the flag too
  struct EqualsFlag {
    // The old value is saved, not assumed false, so a nested parse doesn't switch the comparison
    // off for the one around it.
    bool saved = expr_state().equals_is_relational;
    EqualsFlag() { expr_state().equals_is_relational = true; }
    ~EqualsFlag() { expr_state().equals_is_relational = saved; }
  } flag;
  expr e = expr_parse_assign_op();
  expr_reject_type(e);
  return e;
}

// Unlike expr_parse, leaves the meaning of `=` as the surrounding parse has set it.
expr expr_parse_value() {
  expr e = expr_parse_assign_op();
  expr_reject_type(e);
  return e;
}

expr expr_parse_assign_op() {
  expr left = expr_parse_relation();
  uint8_t k = scan().kind;
  // An if and not a loop: after a += b, a second assignment operator is left for the caller.
  if (k == TK_PLUS_ASSIGN || k == TK_MINUS_ASSIGN || k == TK_STAR_ASSIGN || k == TK_SLASH_ASSIGN)
    left = expr_binary_level(*op_head_of(k), left, expr_parse_relation);
  return left;
}

expr expr_parse_relation() {
  return binary_loop(expr_parse_simple, [](uint8_t k) {
    switch (k) {
      case TK_LT: case TK_GT: case TK_LE: case TK_GE: case TK_NE: case TK_IN: return true;
      // When `=` isn't a comparison the level ends here and the token stays unread for the caller.
      case TK_EQ: return expr_state().equals_is_relational;
      default: return false;
    }
  });
}

expr expr_parse_simple() {
  return binary_loop(expr_parse_term, [](uint8_t k) {
    return k == TK_PLUS || k == TK_MINUS || k == TK_OR || k == TK_XOR;
  });
}

expr expr_parse_term() {
  // Operands are factors, so these operators bind tighter than those of expr_parse_simple: 2 + 3 *
  // 4 gives 14, while a leading minus binds tighter still.
  return binary_loop(expr_parse_factor, [](uint8_t k) {
    return k == TK_STAR || k == TK_SLASH || k == TK_AND || k == TK_DIV || k == TK_MOD ||
           k == TK_SHL || k == TK_SHR;
  });
}

expr expr_parse_factor() {
  ScanState& s = scan();
  // Taken before the operator is passed, so messages and nodes point at the operator and not its
  // operand.
  uint32_t coor = s.token_position;
  switch (s.kind) {
    case TK_AT: return parse_address(coor);
    case TK_PLUS: {
      next_token();
      expr x = expr_parse_factor();
      if (expr u = expr_user_operator("+", 1, &x, coor)) return u;
      // Without a user operator, plus hands its operand back untouched, with no conversion or
      // implicit call.
      return x;
    }
    case TK_MINUS: return parse_negation(coor);
    case TK_NOT: return parse_not(coor);
    default: return expr_parse_designator(0);
  }
}

}  // namespace orvpc
