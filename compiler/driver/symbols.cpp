/*
 * Keeps conditional symbols in singly linked lists of heap records, newest first. Defining,
 * undefining, reading and referencing all go through current_symbols, a pointer to a list head, so
 * pointing it elsewhere switches them to another list without copying. An undefined symbol can
 * stay in the list with value 0, and a name that is absent also reads as 0, so callers of
 * symbol_value cannot tell the two apart.
 */
#include "driver/symbols.h"

#include <cstring>

#include "driver/memory.h"
#include "driver/messages.h"
#include "driver/switches.h"

namespace orvpc {

cond_symbol* global_symbols = nullptr;
cond_symbol** current_symbols = &global_symbols;

namespace {

cond_symbol* new_symbol(std::string_view name) {
  // One block holds the record, the name and its NUL, so a single mem_free releases all of it.
  auto* s = static_cast<cond_symbol*>(xmalloc(sizeof(cond_symbol) + name.size() + 1));
  s->next = nullptr;
  s->tested_mask = 0;
  s->last_tested_value = 0;
  s->use_mask = 0;
  s->predefined = 0;
  s->value = 0;
  std::memcpy(s->name(), name.data(), name.size());
  s->name()[name.size()] = '\0';
  return s;
}

cond_symbol* find_mutable(cond_symbol* list, std::string_view name) {
  for (cond_symbol* s = list; s; s = s->next)
    if (name == s->name()) return s;
  return nullptr;
}

}  // namespace

const cond_symbol* find_symbol(const cond_symbol* list, std::string_view name) {
  for (const cond_symbol* s = list; s; s = s->next)
    if (name == s->name()) return s;
  return nullptr;
}

void define_symbol(std::string_view name, uint32_t use_mask, uint32_t value, uint32_t predefined) {
  // A record left with value 0 does not stop a definition: the new record goes in front and hides
  // the older one of the same name.
  if (symbol_value(name) != 0) return;
  cond_symbol* s = new_symbol(name);
  s->use_mask = use_mask;
  s->value = value;
  s->predefined = predefined;
  s->next = *current_symbols;
  *current_symbols = s;
}

uint32_t undefine_symbol(std::string_view name, bool remove) {
  // link is the address of the pointer that leads to s, so removing the head needs no separate
  // case.
  for (cond_symbol** link = current_symbols; *link; link = &(*link)->next) {
    cond_symbol* s = *link;
    if (name != s->name()) continue;
    const uint32_t old = s->value;
    if (remove) {
      *link = s->next;
      mem_free(s);
    } else {
      s->value = 0;
      s->use_mask = 0;
    }
    return old;
  }
  return 0;
}

uint32_t symbol_value_in(const cond_symbol* list, std::string_view name) {
  const cond_symbol* s = find_symbol(list, name);
  return s ? s->value : 0;
}

uint32_t symbol_value(std::string_view name) { return symbol_value_in(*current_symbols, name); }

uint32_t reference_symbol(std::string_view name) {
  cond_symbol* s = find_mutable(*current_symbols, name);
  if (!s) {
    s = new_symbol(name);
    // A name tested while absent is recorded with use_mask 1 and value 0, so this first test
    // leaves tested_mask at 1.
    s->use_mask = 1;
    s->next = *current_symbols;
    *current_symbols = s;
  }
  s->tested_mask |= s->use_mask;
  s->last_tested_value = s->value;
  return s->value;
}

void undefine_all_symbols() { free_symbol_list(*current_symbols); }

cond_symbol* copy_symbol_list(const cond_symbol* list) {
  cond_symbol* out = nullptr;
  for (const cond_symbol* s = list; s; s = s->next) {
    const size_t n = std::strlen(s->name());
    cond_symbol* c = new_symbol(std::string_view(s->name(), n));
    c->tested_mask = s->tested_mask;
    c->last_tested_value = s->last_tested_value;
    c->use_mask = s->use_mask;
    c->predefined = s->predefined;
    c->value = s->value;
    c->next = out;
    out = c;
  }
  return out;
}

void free_symbol_list(cond_symbol*& list) {
  while (list) {
    cond_symbol* next = list->next;
    mem_free(list);
    list = next;
  }
}

void define_target_symbols() {
  static const char* const common[] = {"__ORV__", "__VER4__", "__MULTITARGET__"};
  for (const char* s : common) define_symbol(s, 1, 1, 1);
  static const char* const by_target[10][3] = {
      {},
      {"__DOS__", "MSDOS", "__CON__"},
      {"__OS2__", "__CON__"},
      {"__OS2__", "__CON__", "__FS__"},
      {"__OS2__", "__PM__"},
      {"__OS2__", "__DLL__"},
      {},
      {"__WIN32__", "__CON__"},
      {"__WIN32__", "__GUI__"},
      {"__WIN32__", "__DLL__"},
  };
  // Codes 0 and 6 have empty rows and fail here; the range test comes first so that the row lookup
  // stays within the table.
  ORVPC_ASSERT("MAKE", target_code < 10 && by_target[target_code][0] != nullptr);
  for (const char* s : by_target[target_code])
    if (s) define_symbol(s, 1, 1, 1);
}

}  // namespace orvpc
