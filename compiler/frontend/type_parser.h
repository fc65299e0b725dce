// Type parser: type definitions of every kind into descriptors, record
// types with variant parts, procedure and function types with their
// parameter lists and calling conventions.
#pragma once

#include <cstdint>

#include "image.h"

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
namespace pt {
constexpr uint32_t PARAM_COUNT = 9, FIRST_PARAM = 13, ATTRIBUTES = 17, RESULT = 21;
constexpr uint32_t PROC_SIZE = 21, FUNC_SIZE = 29;
}  // namespace pt
namespace param {
constexpr uint32_t NEXT = 0, MODE = 4, TYPE = 8, NAME = 16;
constexpr uint32_t VALUE = 0x01, VAR = 0x02, CONST = 0x04, PROCEDURAL = 0x08, FUNCTIONAL = 0x10,
                   TYPED = 0x20;
}  // namespace param
namespace attr {
constexpr uint32_t LAST_FIRST = 0x1, CONSTRUCTOR_FORM = 0x2, SIXTEEN_BIT = 0x4, METHOD_POINTER = 0x1000,
                   GIVEN_BY_CONV = 0x80000000;
constexpr uint32_t STDCALL = 0x2609, CDECL = 0x2679, PASCAL = 0;
}  // namespace attr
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
