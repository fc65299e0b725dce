// Entry points of the parsers that are not part of the front end yet; the
// real definitions replace these.
#include "report.h"
#include "scanner.h"
#include "type_parser.h"

namespace orvpc {

namespace {
[[noreturn]] void not_supported(const char* what) {
  fe_fail(scan().token_position, "%s not supported", what);
}
}  // namespace

[[gnu::weak]] int32_t decl_discrete_const_expr(EntryRef*) { not_supported("constant expressions"); }
[[gnu::weak]] EntryRef parse_object_type(bool) { not_supported("object types"); }
[[gnu::weak]] EntryRef new_interface_type() { not_supported("interface types"); }
[[gnu::weak]] uint32_t parse_conv_set_constant() { not_supported("CONV"); }

}  // namespace orvpc
