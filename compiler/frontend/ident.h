// Identifier tables: ID_DEF insertion with the duplicate check, the hash
// bucket walk with WITH bounds, and every lookup form.
#pragma once

#include <cstdint>

#include "image.h"

namespace orvpc {

struct LastLookup {
  uint32_t offs = 0;      // entry offset in its owning image
  uint32_t unit = 0;      // unit entry (current image) of the owning image
  Image* img = nullptr;   // the owning image
  uint32_t with_hit = 0;  // WITH scope record through which a member was found
};
LastLookup& last_lookup();

struct ScopeState {
  uint32_t scope_start = 0;  // entries above belong to the current routine
  uint32_t with_scope = 0;   // innermost WITH scope record
  uint32_t source_file = 0;  // current source-file record (declaring file)
};
ScopeState& scope();

// Member search of a WITH scope (record, object or interface types); until
// installed, WITH scopes find nothing.
extern bool (*with_scope_find_member)(uint32_t with_record);

uint32_t insert_identifier();
uint32_t declare_identifier();
bool lookup_identifier();
bool lookup_identifier_next();
bool lookup_in_current_scope();
bool lookup_in_current_scope_skip();
bool lookup_in_given_scope(uint32_t unit_entry);
// Name or unit.name from the token stream; returns the entry offset (in
// last_lookup().img).
uint32_t parse_qualified_identifier();
bool mem_equal(const void* a, const void* b, uint32_t n);

// Type reference stored in the last found entry, rebased.
EntryRef type_of_last_lookup();

}  // namespace orvpc

namespace orvpc {

// Lookups of names that do not come from the source, in unit SYSTEM.
bool lookup_in_system_unit(const char* name);
void require_system_identifier(const char* name);
void get_system_identifier_ref(EntryRef* out, const char* name);
void require_system_type_identifier(const char* name);
void get_system_type_ref(EntryRef* out, const char* name);
// A possibly qualified identifier, overload entries passed over; returns
// the entry offset (in last_lookup().img).
uint32_t require_defined_identifier();

}  // namespace orvpc
