// Statement compiler and routine bodies (BLOCK): statements are parsed and
// their control structure emitted directly through labels, jumps and the
// operand layer; each expression or simple statement goes to the
// expression code generator. Routine bodies open the routine's scope,
// declare parameters, SELF and RESULT, and wrap the statement part in the
// prologue and epilogue, shrinking both when switch OPTFRM is on.
#pragma once

#include <cstdint>

#include "codegen/expr_gen.h"
#include "expr_node.h"
#include "image.h"

namespace orvpc {

constexpr const char* block_module = "BLOCK";

// The expression generator shared by the statements of the routine being
// compiled (its exit, break and continue labels are per routine).
ExprGen& stmt_expr_gen();

// ---- statements ----------------------------------------------------------------------
void compile_statement();
// BEGIN statement {; statement} END; END stays the current token.
void compile_compound();
bool token_starts_statement(uint8_t token);
// Requires an idle generator; the jump is taken when the condition equals sense.
void compile_condition_jump(expr condition, bool sense, uint32_t label);
// Labels declared above scope_start: undefined ones are reported, defined
// ones receive their offset in the routine's code block.
void resolve_label_fixups(uint32_t scope_start);
// Frame base of a nesting level onto the operand stack.
void push_frame_base(uint32_t level);
// A simple statement through the shared generator, with the switches,
// position and frame temporaries brought in line first (for callers
// outside the statement compiler, such as VAR initial values).
void stmt_gen_statement(expr e);
// Frame temporary of the routine being compiled (kept in step with the
// code generator's own temporaries).
int32_t stmt_alloc_temp(uint32_t size);
// Line record of kind 2 at the current token.
void stmt_line_record();

// The last store into the function result: the routine body names the
// result variables, the statement compiler records where an assignment to
// them ended with a plain store (MOV [EBP+d], EAX or FSTP [EBP+d]).
struct ResultStore {
  uint32_t result = 0, at_result = 0;  // identifiers (current image); 0 none
  int32_t slot = 0;                    // frame offset of the result variable
  uint32_t start = 0, end = 0;         // buffer positions of the store; end 0 none
};
ResultStore& result_store();

// ---- routine bodies ----------------------------------------------------------------------
// compile_routine is declared in decl.h.
void compile_routine_body(uint32_t coor, EntryRef object_type, uint32_t method_flags,
                          EntryRef result_routine, EntryRef proc_type, uint32_t options);
uint32_t declare_parameters(EntryRef proc_type, bool method);
uint32_t assign_param_slot(uint32_t identifier, EntryRef type, uint32_t mode, uint32_t offset);
void compile_value_param_copies();

// What the last routine body left for its caller (tests and the listing).
struct RoutineBodyInfo {
  uint32_t param_bytes = 0;
  uint32_t frame_size = 0;  // ENTER frame size after optimisation
  bool has_statement_part = false;  // false: a unit body without initialisation part
  bool listing = false;             // -S or {$DA}: list the routine once its jumps are resolved
};
const RoutineBodyInfo& last_routine_body();
// The disassembly listing of the routine just compiled, when it was asked
// for; the caller runs it after resolving the routine's jumps, so that the
// listing shows the final code.
void print_routine_listing_if_asked();

}  // namespace orvpc
