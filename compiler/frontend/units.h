// Unit records, source contexts, include files and make.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/make_entry.h"
#include "driver/messages.h"
#include "image.h"
#include "scanner.h"
#include "unit_file.h"

namespace orvpc {

struct cond_symbol;
struct fil_tab_entry;

namespace ust {
constexpr uint16_t IMAGE_VALID = 0x0001, BUILT = 0x0002, IFACE_CHANGED = 0x0004,
                   CHANGED = 0x0008, FAILED = 0x0010, IFACE_IN_PROGRESS = 0x0020,
                   NEEDS_BUILD = 0x0040, IMPL_PENDING = 0x0080, IFACE_COMPILED = 0x0100,
                   BUILD_IN_PROGRESS = 0x0200, COLLECTED = 0x0400, WRITE = 0x0800,
                   NO_SOURCE = 0x1000, FINAL_QUEUED = 0x2000, CHECKED = 0x4000,
                   IMPL_RUN = 0x8000;
}

// Saved scanner position of a source (include files, the pause between a
// unit's interface and implementation).
struct SourceContext {
  const uint8_t* buf_start = nullptr;
  const uint8_t* cursor = nullptr;
  const uint8_t* buf_end = nullptr;
  uint32_t pos_base = 0;
  uint32_t token_position = 0;
  const uint8_t* token_start = nullptr;
  uint32_t if_depth = 0, nested_skip = 0;
  uint8_t skip = 0;
  uint32_t system_entry = 0;
  uint32_t source_file = 0;  // current source-file record
  uint32_t token_line = 0, line = 0;
  uint8_t kind = 0;
  fil_tab_entry* prev_source = nullptr;  // set for an include file
};

struct unit_record {
  fil_tab_entry* source = nullptr;     // current source (an include file while open)
  fil_tab_entry* unit_file = nullptr;  // the unit file entry
  std::string uname;
  std::string source_name;
  uint32_t handle = 0;                   // image handle, stable for the record's life
  std::shared_ptr<Image> old_image;      // previous image while recompiled
  uint32_t iface_top = 0;
  uint32_t iface_switches = 0;
  std::vector<SourceContext> iface_context;
  bool has_iface_context = false;
  cond_symbol* symbols = nullptr;
  bool has_symbols = false;
  uint16_t state = 0;
  bool name_buffer = false;
  unit_record* next = nullptr;
  message_list messages;
  uint32_t source_present = 0;
  std::vector<fil_tab_entry*> includes;
  std::vector<std::string> object_files;
  std::vector<std::string> resource_files;
  // A source may have changed after its unit file within one clock tick:
  // the rebuilt unit file is written even when its bytes are the same.
  bool rewrite_file = false;
  bool checking = false;  // its up-to-date check is running
  bool damaged_file = false;  // its unit file failed the load check
  std::vector<ForeignRef> foreign_refs;  // of its loaded unit file, until checked
  std::vector<ForeignVarBlock> foreign_blocks;
};

extern unit_record* unit_list;
inline const char* unit_name(const unit_record* u) { return u->uname.c_str(); }

unit_record* find_unit(const std::string& name);
unit_record* new_unit(const std::string& name);
unit_record* get_unit(const std::string& name);
void refresh_unit_paths(unit_record* u);
void free_unit(unit_record* u);
void free_all_units();
const char* unit_file_extension();
Image* unit_image(const unit_record* u);

// Source contexts.
void push_source_context(bool for_unit = false);
void pop_source_context(bool for_unit = false);
uint32_t source_context_depth();
// Empties the context stack (a new phase; an abandoned one).
void reset_source_contexts();
bool open_include_file(const std::string& name);
bool close_include_file();

// Installs the hooks of the message layer and the directives.
void install_frontend_hooks();

// Make.
int make(unit_record* u, int force);
void make_finish();
int frontend_make_entry(make_op op, const char* name, int force);
// Binds run-time routine number n (1..121) to an identifier entry.
void bind_builtin_slot(int32_t n, uint32_t id_offset);

// The unit being compiled and the primary unit as front-end records.
unit_record* compiling_unit();

}  // namespace orvpc
