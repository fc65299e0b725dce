// OBJECT and INTERFACE types: member entries, field layout, virtual-method
// slots and dynamic method numbers, the VMT data block with its dispatch
// routine and the thunks of interface method tables, and the member
// lookups of expressions, WITH scopes, typed constants and the assembler.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "expr_node.h"
#include "image.h"
#include "parse_util.h"
#include "types.h"

namespace orvpc {

// The member the last successful member lookup found.
struct LastMember {
  uint32_t offs = 0;     // member entry in its image
  uint32_t unit = 0;     // unit word (current image) of the image that owns it
  Image* img = nullptr;  // that image
};
LastMember& last_member();

// ---- objects ------------------------------------------------------------------
EntryRef parse_object_type(bool packed);
// Lookups of the scanner's current identifier; 0 when absent.
uint32_t object_find_own_member(EntryRef type);
uint32_t object_find_member(EntryRef type);
uint32_t object_find_member_or_iface(EntryRef object, bool* from_iface, uint32_t* table_offset);
// object_find_member, else "field %s not found in object" and abort.
uint32_t object_member_or_error(EntryRef object);
// `wanted` when it is the object itself or one of its ancestors, else {0, 0}.
EntryRef object_find_ancestor(EntryRef object, EntryRef wanted);
// The member search of WITH scopes (installed into the identifier tables).
bool object_with_scope_find_member(uint32_t with_record);
void object_build_vmt(EntryRef object);

// VMT being built: its bytes, one mark per byte offset for filled slots,
// and the fixups chained to its block (newest first).
struct VmtBuild {
  EntryRef object;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> marks;
  uint32_t fixups = 0;
};

// ---- interfaces -----------------------------------------------------------------
EntryRef new_interface_type();
EntryRef parse_interface_type(EntryRef descriptor);
// Head of the interfaces declared forward (`INTERFACE;`), linked through
// their +18 words; the declaration parser takes completed ones off it.
uint32_t& pending_forward_interfaces();
// The method table of interface `iface` (and its bases) at VMT offset
// `table`, for the interface pointer field at instance offset `field`.
void object_build_iface_tables(VmtBuild& vmt, EntryRef iface, uint32_t table, uint32_t field);

// ---- GUIDs --------------------------------------------------------------------
// A GUID string "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" into 16 bytes;
// `position` is the source position of the character before the text
// (the opening quote), so character k lies at position + k.
void guid_parse_text(const char* text, uint32_t length, uint8_t out[16], uint32_t position);
// The same for a STRING constant node.
void guid_parse_string(expr string_constant, uint8_t out[16], uint32_t position);

// ---- shared by the object and interface parsers --------------------------------
class CodeGen;
namespace objects_detail {
constexpr const char* objects_module = "OBJ_TYPE";
using parse::expected;
using parse::ident_is;
using parse::own_ref;
bool inside_routine();
// A member entry named by the current identifier, linked in at *append_link.
uint32_t new_member(uint32_t* append_link);
// A zeroed routine symbol of a method, linked both ways with its member.
uint32_t new_method_symbol(uint32_t owner_type, uint32_t member, bool body_pending);
// Source position of a member's declaration, for messages.
uint32_t declaration_position(const Image& img, uint32_t member);
EntryRef member_type(const LastMember& m);
std::string type_name(EntryRef t);
// Keeps the scanner's current identifier and puts it back.
struct IdentifierKeep {
  IdentifierKeep();
  ~IdentifierKeep();
  const char* ident;
  uint32_t len, hash;
};
// A fixup record in the current image, put at the head of *head.
uint32_t add_image_fixup(uint32_t* head, uint8_t tag, uint32_t end_offset, EntryRef target);
// Generates a routine of its own (routine symbol, code block) in the code
// buffer behind the routine being compiled, which is left as it was.
EntryRef emit_own_routine(const std::function<void(CodeGen&)>& body);
void emit_bytes(CodeGen& g, std::initializer_list<uint8_t> bytes);
void emit_dword(CodeGen& g, uint32_t v);
}  // namespace objects_detail

}  // namespace orvpc
