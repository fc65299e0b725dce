// Calls: argument lists parsed against the formal parameters of the called
// routine's procedure type, procedure literals for procedural formals,
// binding with conversions and VAR checks, the parameter match of OVERLOAD
// selection and user operators, and calls of named SYSTEM routines.
#include <cstring>
#include <vector>

#include "decl.h"
#include "expr_parse.h"
#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "statements.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

// Routine record that an overload entry names, as a reference of the
// current image.
EntryRef overload_routine(const LastLookup& ll) {
  // A zero unit word means the record lies in the entry's own unit. Otherwise the unit is given
  // relative to that unit, so it has to be rebased before use.
  uint32_t record = ll.img->u32(ll.offs + idf::ROUTINE);
  uint32_t unit = ll.img->u32(ll.offs + idf::ROUTINE_UNIT);
  if (!unit) return EntryRef{record, ll.unit};
  return rebase_ref(ll.unit, EntryRef{record, unit});
}

namespace {

constexpr const char* module_expr = "EXPR";
constexpr const char* module_op_tab = "OP_TAB";

using parse::expected;
using parse::skip;

bool is_proc_kind(uint8_t k) { return k == TYPE_PROC || k == TYPE_FUNC; }

// The formal parameters of a procedure type, in declaration order.
class Formals {
 public:
  // The record is read without a kind check, so proc must already be known as a procedure type.
  // The cursor starts on the first formal, and next() must not be called once it is 0.
  explicit Formals(EntryRef proc) : proc_(proc), img_(type_image(proc)) {
    count_ = img_.u32(proc.offs + pt::PARAM_COUNT);
    p_ = img_.u32(proc.offs + pt::FIRST_PARAM);
  }
  uint32_t count() const { return count_; }
  // True when the chain holds exactly count() entries.
  bool chain_matches() const {
    // Walks from the first formal without moving the cursor. Comparing inside the loop also stops
    // a circular chain: with a count of 2, the third link makes n 3 and the answer is false. The
    // range test comes before NEXT is read from the same record.
    uint32_t n = 0;
    for (uint32_t p = img_.u32(proc_.offs + pt::FIRST_PARAM); p; p = img_.u32(p + param::NEXT))
      if (++n > count_ || !img_.in_range(p, param::NAME)) return false;
    return n == count_;
  }
  bool done() const { return p_ == 0; }
  void next() { p_ = img_.u32(p_ + param::NEXT); }
  uint32_t mode() const { return img_.u32(p_ + param::MODE); }
  EntryRef type() const { return follow_ref(EntryRef{p_, proc_.unit}, param::TYPE); }

 private:
  EntryRef proc_;
  const Image& img_;
  uint32_t count_ = 0;
  uint32_t p_ = 0;
};

bool is_untyped(EntryRef formal_type) { return ref_is_system_entry(formal_type, sys::VOID_); }

// Actuals of one call: a few on the stack, more on the heap.
class Actuals {
 public:
  explicit Actuals(uint32_t n) {
    // Sixteen actuals stay in small_, seventeen all go to heap_. The vector is sized only here, so
    // the pointer from data() holds as long as the object lives.
    if (n > inline_count) heap_.resize(n);
  }
  expr* data() { return heap_.empty() ? small_ : heap_.data(); }

 private:
  static constexpr uint32_t inline_count = 16;
  expr small_[inline_count] = {};
  std::vector<expr> heap_;
};

// The current identifier and the last lookup, put back on scope exit.
struct IdentifierState {
  // Only the pointer to the text is saved, not the characters, so they must still be in place at
  // the restore.
  const char* ident = scan().ident;
  uint32_t len = scan().ident_len;
  uint32_t hash = scan().hash;
  LastLookup lookup = last_lookup();
  ~IdentifierState() { restore(); }
  void restore() const {
    scan().ident = ident;
    scan().ident_len = len;
    scan().hash = hash;
    last_lookup() = lookup;
  }
};

// A call node for a procedure value, refused for anything else.
expr new_call_checked(expr procedure_value) {
  EntryRef type = expr_type(procedure_value);
  if ((expr_flags(procedure_value) & EXPR_NO_VALUE) || type.offs == 0 || !is_proc_kind(type_kind(type)))
    fe_fail(expr_coor(procedure_value), "procedure identifier required");
  return expr_new_call(procedure_value);
}

// The entry the last lookup found, taken as an ordinary identifier; the
// current token is the identifier.
expr ordinary_identifier(uint32_t coor) { return expr_ordinary_identifier(coor, 0, false); }

}  // namespace

expr expr_call_parameterless(expr procedure_value) {
  expr call = new_call_checked(procedure_value);
  expr_parse_arguments(expr_type(procedure_value), call);
  return call;
}

void expr_parse_arguments(EntryRef proc_type, expr call) {
  FE_ASSERT(is_proc_kind(type_kind(proc_type)), module_expr);
  Formals formals(proc_type);
  FE_ASSERT(formals.chain_matches(), module_expr);
  uint32_t n = formals.count();
  ScanState& s = scan();
  Actuals actuals(n);
  expr* a = actuals.data();
  if (n > 0) {
    skip(TK_LPAREN);
    for (uint32_t i = 0; i < n; ++i, formals.next()) {
      if (i) skip(TK_COMMA);
      EntryRef type = formals.type();
      // A procedural formal may take a literal written in place, so it goes through
      // expr_parse_argument. Either the mode bits or the kind of the type is enough to tell.
      bool procedural = (formals.mode() & (param::PROCEDURAL | param::FUNCTIONAL)) ||
                        is_proc_kind(type_kind(type));
      a[i] = procedural ? expr_parse_argument(type) : expr_parse_relation();
    }
    skip(TK_RPAREN);
  } else if (s.kind == TK_LPAREN) {
    next_token();
    skip(TK_RPAREN);
  }
  expr_bind_arguments(proc_type, call, a, n);
}

expr expr_parse_argument(EntryRef formal_type) {
  ScanState& s = scan();
  uint8_t kind = type_kind(formal_type);
  uint32_t coor = s.token_position;
  // The keyword must agree with the kind of the formal: FUNCTION for a TYPE_PROC formal is not
  // taken as a heading here and falls to the tests below.
  if ((s.kind == TK_PROCEDURE && kind == TYPE_PROC) || (s.kind == TK_FUNCTION && kind == TYPE_FUNC)) {
    heading_parser heading = s.kind == TK_PROCEDURE ? parse_procedure_type : parse_function_type;
    next_token();
    EntryRef routine = decl_procedure_literal(heading, formal_type, 0);
    return expr_new_proc_value(formal_type, routine, coor);
  }
  // A token that starts a statement begins a literal without a heading; the formal type is handed
  // over in its place.
  if (is_proc_kind(kind) && token_starts_statement(s.kind)) {
    EntryRef routine = decl_compile_procedure_literal(formal_type, coor, 0);
    return expr_new_proc_value(formal_type, routine, coor);
  }
  return expr_parse();
}

void expr_bind_arguments(EntryRef proc_type, expr call, const expr* actuals, uint32_t count) {
  FE_ASSERT(is_proc_kind(type_kind(proc_type)), module_expr);
  Formals formals(proc_type);
  uint32_t n = formals.count();
  // The node must have been made with room for the arguments: three need at least 2 + 2 * 3 = 8
  // words. A wrong count is an internal error here, so callers settle it beforehand.
  FE_ASSERT(count == n && formals.chain_matches() && expr_word_count(call) >= 2 + 2 * n, module_expr);
  expr_set_word(call, 2, n);
  for (uint32_t i = 0; i < n; ++i, formals.next()) {
    EntryRef type = formals.type();
    uint32_t mode = formals.mode();
    expr a = actuals[i];
    uint32_t slot_mode = mode;
    if (is_untyped(type)) {
      // No conversion takes place for an untyped formal. The mark goes into slot_mode only, and
      // mode keeps the declared bits for the VAR test.
      expr_reject_statement(a);
      slot_mode |= EXPR_ARG_UNTYPED;
    } else {
      a = expr_convert_or_fail(a, type);
    }
    // Tested after the conversion, so an actual that is no longer a variable once converted is
    // refused for a VAR formal.
    if ((mode & param::VAR) && !expr_is_variable(a)) fe_fail(expr_coor(a), "variable required");
    expr_set_call_argument(call, i, a, slot_mode);
  }
}

bool op_match_params(EntryRef proc_type, uint32_t count, const expr* actuals, bool trial) {
  FE_ASSERT(is_proc_kind(type_kind(proc_type)), module_op_tab);
  Formals formals(proc_type);
  FE_ASSERT(formals.chain_matches(), module_op_tab);
  if (count != formals.count()) return false;
  for (uint32_t i = 0; i < count; ++i, formals.next()) {
    EntryRef type = formals.type();
    if (is_untyped(type)) continue;
    // The converted node is only tested and then dropped; binding converts the original actual
    // again. A null result ends the match.
    expr a = trial ? expr_try_convert(actuals[i], type) : expr_convert(actuals[i], type);
    if (!a) return false;
    if ((formals.mode() & param::VAR) && !expr_is_variable(a)) return false;
  }
  return true;
}

expr expr_call_system_conversion(const char* name, uint32_t coor, const expr* actuals, uint32_t count) {
  // The lookup below replaces the last lookup, which a caller may still be using; the destructor
  // puts it back on return.
  IdentifierState keep;
  if (!lookup_in_system_unit(name)) fe_fail(coor, "Identifier `%s' not found in unit SYSTEM", name);
  const LastLookup& ll = last_lookup();
  EntryRef id{ll.offs, ll.unit};
  EntryRef type = type_of_last_lookup();
  // The count is compared here because expr_bind_arguments asserts on it. The test for offset 0
  // must precede the look at the type's kind.
  if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_ROUTINE) || type.offs == 0 ||
      !is_proc_kind(type_kind(type)) || type_image(type).u32(type.offs + pt::PARAM_COUNT) != count)
    fe_fail(coor, "system identifier `%s' should be a conversion function", name);
  expr call = expr_new_call(expr_proc_value_of(id, coor));
  expr_bind_arguments(type, call, actuals, count);
  return call;
}

expr expr_call_system_conversion1(const char* name, expr node) {
  return expr_call_system_conversion(name, expr_coor(node), &node, 1);
}

expr expr_parse_call_value() {
  expr e = expr_parse();
  if (expr_is_parameterless_proc(e)) e = expr_new_call(e);
  return e;
}

uint32_t expr_parse_arg_list(std::vector<expr>& out) {
  ScanState& s = scan();
  out.clear();
  skip(TK_LPAREN);
  // One expression is parsed before `)` is looked for, so the count returned is at least 1. The
  // current token is then the one after `)`.
  for (;;) {
    out.push_back(expr_parse());
    if (s.kind == TK_RPAREN) break;
    if (s.kind != TK_COMMA) fe_fail(s.token_position, "',' or ')' required");
    next_token();
  }
  next_token();
  return static_cast<uint32_t>(out.size());
}

expr expr_parse_overload_call(const ScannerMark&) {
  ScanState& s = scan();
  uint32_t coor = s.token_position;
  ScannerMark at_identifier = scanner_save_state();
  // The name outlives the token buffer while the arguments are parsed.
  char name[TOKEN_BUFFER_SIZE + 1];
  uint32_t len = s.ident_len < TOKEN_BUFFER_SIZE ? s.ident_len : TOKEN_BUFFER_SIZE;
  std::memcpy(name, s.ident, len);
  name[len] = 0;
  // Without `(` there are no arguments to choose by, so overload entries are passed over until an
  // ordinary one of the same name turns up.
  if (next_token() != TK_LPAREN) {
    scanner_restore_state(at_identifier);
    while (last_lookup().img->u32(last_lookup().offs + idf::FLAGS) & idf::F_OVERLOAD)
      if (!lookup_identifier_next()) fe_fail(coor, "undefined identifier %s", name);
    return ordinary_identifier(coor);
  }
  std::vector<expr> args;
  LastLookup found = last_lookup();
  expr_parse_arg_list(args);
  // Parsing the arguments may look up other names, and the search below must start from the entry
  // found for this one.
  last_lookup() = found;
  uint32_t count = static_cast<uint32_t>(args.size());
  EntryRef routine_type, routine;
  LastLookup ordinary{};
  {
    // the scanner's identifier describes the token after `)` again on exit
    IdentifierState after;
    set_current_identifier(name);
    // The first entry that fits wins, with no ranking. For two arguments, a one-parameter entry is
    // rejected on its count and the next entry is tried. An ordinary entry ends the search, even
    // if overloads after it would fit.
    for (;;) {
      const LastLookup& ll = last_lookup();
      if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_OVERLOAD)) {
        ordinary = ll;
        break;
      }
      EntryRef type = type_of_last_lookup();
      if (type.offs && is_proc_kind(type_kind(type)) && op_match_params(type, count, args.data(), true)) {
        routine_type = type;
        routine = overload_routine(ll);
        break;
      }
      if (!lookup_identifier_next()) fe_fail(coor, "Improper arguments list for OVERLOADed id");
    }
  }
  if (ordinary.img) {
    // an ordinary entry of the name: the identifier is parsed again as one
    last_lookup() = ordinary;
    // Going back to the identifier drops the arguments parsed so far; their tokens come up again.
    // The lookup had to be set from the copy because leaving the scope above put back the first
    // entry.
    scanner_restore_state(at_identifier);
    return ordinary_identifier(coor);
  }
  expr call = expr_new_call(expr_new_proc_value(routine_type, routine, coor));
  expr_bind_arguments(routine_type, call, args.data(), count);
  return call;
}

}  // namespace orvpc
