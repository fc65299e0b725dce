// File table (fil_tab): every file the compiler reads or writes whole, with
// its contents cached and its DOS time stamp; search paths with the SYS:
// (compiler's own directory) and SRC: (primary file's directory) prefixes;
// open_on_path, open_with_prefix, make_output_name, apply_default_name; and
// the mapping of source positions: each loaded buffer owns a range of one
// virtual 32-bit space, a position is coor_base + offset + 1 (0 = none).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvpc {

struct fil_tab_entry {
  uint32_t stamp = 0;                  // (date << 16) | time, 0 when none
  std::string name;                    // as given
  const std::string* search_path = nullptr;  // path setting searched for it
  unsigned char* buffer = nullptr;     // heap (xmalloc), NUL after size bytes
  uint32_t size = 0;
  int32_t ref_count = 0;
  uint32_t coor_base = 0;              // base of the buffer's position range
  fil_tab_entry* next = nullptr;
};

// Head of the table (newest first).
extern fil_tab_entry* fil_tab;

// Path settings (owned by the driver): initially "SRC:\;SYS:\" and ".".
extern std::string src_path;
extern std::string unit_path;
extern std::string obj_path;
extern std::string out_path;
// Meaning of SYS: and SRC:, each empty or ending with a separator.
extern std::string home_directory;
extern std::string primary_directory;

// Longest composed name; a longer one is reported as "File name too long: %s"
// and the operation fails.
constexpr size_t max_composed_name = 287;

fil_tab_entry* fil_tab_find_or_add(const std::string* path, std::string name);
fil_tab_entry* fil_tab_open(const std::string* path, std::string name);
void fil_tab_release(fil_tab_entry* e);
void fil_tab_delete(fil_tab_entry* e);
void fil_tab_purge();

enum fil_tab_load_result { load_not_found = 0, load_read_error = 1, load_loaded = 2, load_unchanged = 3 };
// An unchanged stamp with another length reloads the file.
int fil_tab_load(fil_tab_entry* e);
int fil_tab_stat(fil_tab_entry* e);
int fil_tab_write(fil_tab_entry* e);
void fil_tab_reset_buffer(fil_tab_entry* e, uint32_t size, bool up_to);
void fil_tab_resize_buffer(fil_tab_entry* e, uint32_t size);
void fil_tab_shrink_buffer(fil_tab_entry* e, uint32_t size);
void fil_tab_rename(fil_tab_entry* e, std::string new_name);
// Gives the entry's buffer a fresh position range (done by load and reset).
void fil_tab_assign_coor(fil_tab_entry* e);
inline uint32_t fil_tab_position(const fil_tab_entry* e, uint32_t offset) {
  return e->coor_base + offset + 1;
}
// Leak check of the IO shut-down: the table must be empty.
void fil_tab_check_empty();

uint32_t file_stamp(std::FILE* f);

// Mode "rb", "rt" (text read), "wb". Both arguments are required.
std::FILE* open_on_path(const std::string* path_list, std::string_view name,
                        const char* mode, std::string* opened_name = nullptr);
std::FILE* open_with_prefix(std::string_view name, const char* mode,
                            std::string* opened_name = nullptr);
// Expands SYS: / SRC: (one separator after the prefix is dropped).
std::string expand_prefix(std::string_view name);

// Output directory of out_path, then the template's name and extension, each
// missing part taken from name.
std::string make_output_name(std::string_view templ, std::string_view name);
// The name's parts, each missing part taken from the template.
std::string apply_default_name(std::string_view name, std::string_view templ);

}  // namespace orvpc
