// Declaration parser (DECL): LABEL, CONST, TYPE and VAR sections, routine
// declarations with their directives, EXTERNAL imports, EXPORTS and
// OVERLOAD clauses, the frame allocation of the routine being compiled,
// and typed constants (TYPCONST).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr_node.h"
#include "image.h"
#include "types.h"

namespace orvpc {

// ---- frame of the routine being compiled -------------------------------------------
// The routine compiler resets it per routine and reads max_size into the
// routine record; below the frame pointer lie level x 4 display bytes,
// then the locals.
struct FrameState {
  uint32_t level = 0;     // nesting level, 0 at unit level
  uint32_t size = 0;      // bytes of locals and temporaries so far
  uint32_t max_size = 0;  // largest size reached
};
FrameState& frame_state();

int32_t decl_alloc_local(uint32_t size);
int32_t decl_alloc_temp(uint32_t size);

// ---- parser state ----------------------------------------------------------------------
// Directive flags of a routine body handed to the routine compiler.
namespace routine_opt {
constexpr uint32_t INTERRUPT = 0x1, ASSEMBLER = 0x2, CODE = 0x4, KEEP_POOL = 0x800;
}

struct DeclState {
  bool type_section = false;      // inside a TYPE section
  bool block_has_labels = false;    // the current block declares labels
  bool block_has_routines = false;  // the current block declares routines
  uint32_t object_context = 0;      // object type of the method body being compiled
};
DeclState& decl_state();

// ---- sections ------------------------------------------------------------------------------
void decl_parse_declaration_part();
void decl_section_loop();
// Makes the label at the current token the current identifier ("%04u"
// for numbers); the token is left for the caller to consume.
void decl_parse_label_name();
bool decl_builtin_binding(uint32_t identifier);
// Storage and initial value of a typed constant or initialised variable in
// the current CONST section's data block.
void decl_typed_const_storage(uint32_t identifier, EntryRef type);
// A NUL-terminated copy in the current image (zero-filled, length + 1).
uint32_t heap_strdup(const char* text);
// The constant data block of the current routine: the first only while
// there is none yet, the second creates it on first use.
uint32_t decl_new_const_block();
uint32_t decl_get_const_block();
// A constant of kind 0 or 1 parsed by `parser`, extended from its size.
int32_t decl_eval_discrete_const(EntryRef* type_out, expr (*parser)());

// ---- routine headings -----------------------------------------------------------------
using heading_parser = EntryRef (*)();
void decl_procedure_header(heading_parser parse_heading, uint32_t kind, uint32_t member_bits);
EntryRef decl_procedure_literal(heading_parser parse_heading, EntryRef formal_type, uint32_t options);
EntryRef decl_compile_procedure_literal(EntryRef proc_type, uint32_t coor, uint32_t options);
void decl_exports_section();
void decl_overload();
struct op_head;
const op_head* decl_operator_chain(uint8_t token);
void proc_clear_forward(EntryRef identifier);

// ---- typed constants -------------------------------------------------------------------
// The data block being filled: its bytes and the fixups of the addresses
// inside it (offsets just past the 4-byte fields).
struct TypedConstFixup {
  uint8_t tag;
  uint32_t offs;
  EntryRef target;
};
struct ConstBlockBuffer {
  uint32_t block = 0;  // its 26-byte block record (0 until the first typed constant)
  std::vector<uint8_t> bytes;
  std::vector<TypedConstFixup> fixups;
};
ConstBlockBuffer& const_block_buffer();
// Stores the buffer into its block record (when one was created) and empties it.
void store_const_block_buffer();

void compile_typed_constant(EntryRef type, uint32_t block, uint32_t write_offset, uint32_t coor);
void parse_typed_constant_value();
void mark_initialized_bytes(uint32_t offset, uint32_t count, uint32_t coor);
void guid_parse_string(expr string_constant, uint8_t* destination, uint32_t coor);

// Provided by the routine compiler, the interface parser and others.
void compile_routine(uint32_t coor, EntryRef object_type, EntryRef routine_identifier,
                     EntryRef proc_type, uint32_t options);
EntryRef parse_interface_type(EntryRef descriptor);

}  // namespace orvpc
