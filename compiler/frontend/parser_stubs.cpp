// Entry points of the parsers that are not part of the front end yet; the
// real definitions replace these.
#include "decl.h"
#include "expr_parse.h"
#include "ident.h"
#include "report.h"
#include "scanner.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {
[[noreturn]] void not_supported(const char* what) {
  fe_fail(scan().token_position, "%s not supported", what);
}
}  // namespace

[[gnu::weak]] uint32_t object_find_member(EntryRef) { not_supported("object members"); }
[[gnu::weak]] expr expr_parse_builtin(uint32_t) { not_supported("standard procedures"); }

// Calls: value parameters only, bound with the checking conversion.
[[gnu::weak]] expr expr_parse_paren_arg() {
  uint32_t coor = scan().token_position;
  next_token();
  expr e = expr_parse();
  if (scan().kind != TK_RPAREN) fe_fail(scan().token_position, "Syntax error: expected %s", token_name(TK_RPAREN));
  next_token();
  if (expr_tag_of(e) != expr_tag::CONST) return e;
  // a parenthesised constant takes the position of `(`
  expr copy = expr_new_node(expr_tag::CONST, 0, expr_type(e), coor, expr_word_count(e));
  for (uint32_t i = 1; i <= expr_word_count(e); ++i) expr_set_word(copy, i, expr_word(e, i));
  return copy;
}

// Procedure literals passed as arguments.
[[gnu::weak]] EntryRef decl_procedure_literal(heading_parser, EntryRef, uint32_t) {
  not_supported("procedure literals");
}
[[gnu::weak]] EntryRef decl_compile_procedure_literal(EntryRef, uint32_t, uint32_t) {
  not_supported("procedure literals");
}

// Routine bodies.
[[gnu::weak]] void compile_routine(uint32_t, EntryRef, EntryRef, EntryRef, uint32_t) {
  not_supported("routine bodies");
}

}  // namespace orvpc
