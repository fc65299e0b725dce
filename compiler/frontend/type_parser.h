// Type parser: type definitions of every kind into descriptors, record
// types with variant parts, procedure and function types with their
// parameter lists and calling conventions.
#pragma once

#include <cstdint>

#include "image.h"
#include "types.h"

namespace orvpc {

// Identifier flags of declarations under way.
namespace idf_state {
constexpr uint32_t TYPE_BEING_PARSED = 0x08000000;  // the TYPE declaration being parsed
constexpr uint32_t TYPE_UNDER_DEFINITION = 0x08000208;
constexpr uint32_t FORWARD_PLACEHOLDER = 0x208;     // made by ^Name before Name is declared
}  // namespace idf_state

// Parser state, saved and restored around a nested unit compile.
struct TypeParserState {
  uint32_t type_position = 0;
  bool open_array_allowed = false;  // set by parse_type_nested, cleared by parse_type
  bool forward_pointers = false;    // inside a TYPE section
  uint32_t pending_pointers = 0;    // head of the pointer types waiting for their target
};
TypeParserState& type_parser_state();

EntryRef parse_type();
EntryRef parse_type_nested();
EntryRef parse_type_after_token();
EntryRef parse_type_expecting_identifier();
EntryRef parse_nested_type_expecting_identifier();
EntryRef parse_type_definition();

// Records.
EntryRef parse_record_type(bool packed);
uint32_t record_find_field(EntryRef record);
void record_add_field();

// Procedure and function types.
EntryRef parse_procedure_type();
EntryRef parse_function_type();
EntryRef parse_method_procedure_heading();
void parse_param_list(EntryRef descriptor);
uint32_t parse_calling_convention();
int function_result_kind(EntryRef function_type);
void check_forward_declarations();


// Removes the identifier found by the last lookup from its image's
// declaration list and hash chain.
void unlink_found_identifier();

// Provided by the declaration, object, interface and expression parsers.
int32_t decl_discrete_const_expr(EntryRef* type_out);
EntryRef parse_object_type(bool packed);
EntryRef new_interface_type();
// CONV [bits]: a constant of SET OF 0..31.
uint32_t parse_conv_set_constant();
// The routine body check of a routine symbol (body pending).
bool proc_is_forward(EntryRef identifier);

}  // namespace orvpc
