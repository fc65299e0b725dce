// Conditional symbols: the global list (command line, commands, predefined
// target symbols), a current list pointer that make points at each unit's
// own copy, define/undefine/value/reference, list copies, and the
// predefined symbols of the target (define_target_symbols).
#pragma once

#include <cstdint>
#include <string_view>

namespace orvpc {

// Heap record followed by its NUL-terminated upper-case name.
struct cond_symbol {
  cond_symbol* next;
  uint32_t tested_mask;
  uint32_t last_tested_value;
  uint32_t use_mask;    // 1 from outside the source, 0 from DEFINE
  uint32_t predefined;  // 1 for the target symbols
  uint32_t value;       // non-zero when defined
  char* name() { return reinterpret_cast<char*>(this + 1); }
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

extern cond_symbol* global_symbols;
// The list that the functions below work on (initially &global_symbols).
extern cond_symbol** current_symbols;

// Nothing happens when the name already has a non-zero value.
void define_symbol(std::string_view name, uint32_t use_mask, uint32_t value,
                   uint32_t predefined);
// Returns the old value, 0 when not found.
uint32_t undefine_symbol(std::string_view name, bool remove);
uint32_t symbol_value(std::string_view name);
uint32_t symbol_value_in(const cond_symbol* list, std::string_view name);
uint32_t reference_symbol(std::string_view name);
void undefine_all_symbols();
// Copy of every record of the list, in reverse order.
cond_symbol* copy_symbol_list(const cond_symbol* list);
void free_symbol_list(cond_symbol*& list);
const cond_symbol* find_symbol(const cond_symbol* list, std::string_view name);
// Predefined symbols of target_code; target 0 is an internal assertion.
void define_target_symbols();

}  // namespace orvpc
