/*
 * Keeps whole files in memory in a linked list of entries and turns names with prefixes or search
 * paths into opened files. An entry is found or added by name, then filled by fil_tab_load from
 * disk or by fil_tab_reset_buffer for output, and fil_tab_write stores it. Reference counts do not
 * free anything by themselves; fil_tab_purge later removes the entries whose count is 0. Each load
 * or reset takes a new range of source positions from one shared counter.
 */
#include "driver/file_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "driver/memory.h"
#include "driver/messages.h"
#include "host/host.h"

namespace orvpc {

fil_tab_entry* fil_tab = nullptr;
std::string src_path = "SRC:\\;SYS:\\";
std::string unit_path = "SRC:\\;SYS:\\";
std::string obj_path = "SRC:\\;SYS:\\";
std::string out_path = ".";
std::string home_directory;
std::string primary_directory;

namespace {

// Next free base of the virtual position space. Bases start above 0 so that
// no position is 0; the space wraps before positions could reach 0xFFFFFFFF.
constexpr uint32_t coor_first = 0x00010000;
constexpr uint32_t coor_last = 0xFFFF0000;
uint32_t next_coor = coor_first;

// Stamp and position base stay as they were; the null buffer is what makes the next load read the
// file again.
void free_buffer(fil_tab_entry* e) {
  mem_free(e->buffer);
  e->buffer = nullptr;
  e->size = 0;
}

bool has_prefix(std::string_view name) {
  return starts_with_ignore_case(name, "SYS:") || starts_with_ignore_case(name, "SRC:");
}

// An entry without a search path is opened by its name alone, with SYS: or SRC: expanded.
std::FILE* open_entry(const fil_tab_entry* e, const char* mode) {
  if (e->search_path) return open_on_path(e->search_path, e->name, mode);
  return open_with_prefix(e->name, mode);
}

}  // namespace

fil_tab_entry* fil_tab_find_or_add(const std::string* path, std::string name) {
  // The exact name alone identifies an entry. If it exists, the path argument is ignored and the
  // first search path stays in force. The count is not raised, so an entry added here goes at the
  // next purge unless fil_tab_open takes it.
  for (fil_tab_entry* e = fil_tab; e; e = e->next)
    if (e->name == name) return e;
  auto* e = new fil_tab_entry;
  e->name = std::move(name);
  // Keeps the pointer and not a copy, so later changes to the path setting apply, and the string
  // must outlive the entry.
  e->search_path = path;
  e->next = fil_tab;
  fil_tab = e;
  return e;
}

fil_tab_entry* fil_tab_open(const std::string* path, std::string name) {
  fil_tab_entry* e = fil_tab_find_or_add(path, std::move(name));
  e->ref_count++;
  return e;
}

void fil_tab_release(fil_tab_entry* e) {
  ORVPC_ASSERT("IO", e && e->ref_count > 0);
  // At 0 the entry and its contents stay cached until a purge or delete, so opening the file again
  // can avoid a read.
  e->ref_count--;
}

void fil_tab_delete(fil_tab_entry* e) {
  ORVPC_ASSERT("IO", e && e->ref_count == 0);
  // Walks the links instead of the entries, so removing the head needs no special case.
  fil_tab_entry** link = &fil_tab;
  while (*link && *link != e) link = &(*link)->next;
  ORVPC_ASSERT("IO", *link == e);
  *link = e->next;
  free_buffer(e);
  delete e;
}

void fil_tab_purge() {
  fil_tab_entry** link = &fil_tab;
  while (*link) {
    fil_tab_entry* e = *link;
    // After a removal the link already leads to the next entry, so it moves on only past entries
    // that are kept.
    if (e->ref_count == 0) {
      *link = e->next;
      free_buffer(e);
      delete e;
    } else {
      link = &e->next;
    }
  }
}

void fil_tab_assign_coor(fil_tab_entry* e) {
  // Offsets 0 to size, the closing NUL included, give positions up to base + size + 1, hence size
  // + 2 values, rounded up to 16. A size of 100 takes 112, so base 0x10000 is followed by 0x10070.
  // The 64-bit sum cannot overflow before the wrap test.
  const uint64_t span = (uint64_t(e->size) + 2 + 15) & ~uint64_t(15);
  if (uint64_t(next_coor) + span >= coor_last) next_coor = coor_first;
  e->coor_base = next_coor;
  next_coor = uint32_t(next_coor + span);
}

int fil_tab_load(fil_tab_entry* e) {
  std::FILE* f = open_entry(e, "rb");
  if (!f) {
    free_buffer(e);
    return load_not_found;
  }
  const uint32_t stamp = file_stamp(f);
  const auto length = host::file_length(f);
  // DOS times advance in steps of two seconds, so a file can change under the same stamp; the
  // length catches some of those cases. An entry that was only looked at with fil_tab_stat has no
  // buffer and is read.
  if (e->buffer && stamp == e->stamp && length && *length == e->size) {
    std::fclose(f);
    return load_unchanged;
  }
  // Another stamp, or the same stamp with another length: load afresh.
  free_buffer(e);
  // The limit makes the length fit the 32-bit size and keeps n + 1 from wrapping. The old contents
  // are gone by now, so a failed read leaves the entry empty.
  if (!length || *length >= UINT32_MAX) {
    std::fclose(f);
    return load_read_error;
  }
  const uint32_t n = uint32_t(*length);
  // The extra byte holds the NUL and also gives an empty file a real buffer, so it can count as
  // unchanged later.
  auto* buf = static_cast<unsigned char*>(xmalloc(size_t(n) + 1));
  if (n && std::fread(buf, 1, n, f) != n) {
    mem_free(buf);
    std::fclose(f);
    return load_read_error;
  }
  buf[n] = 0;
  e->stamp = file_stamp(f);
  e->buffer = buf;
  e->size = n;
  fil_tab_assign_coor(e);
  std::fclose(f);
  return load_loaded;
}

int fil_tab_stat(fil_tab_entry* e) {
  std::FILE* f = open_entry(e, "rb");
  if (!f) {
    e->size = 0;
    return 0;
  }
  e->stamp = file_stamp(f);
  const auto length = host::file_length(f);
  // An unknown or too large length is recorded as 0, and the call still returns 1.
  e->size = (length && *length < UINT32_MAX) ? uint32_t(*length) : 0;
  std::fclose(f);
  return 1;
}

int fil_tab_write(fil_tab_entry* e) {
  ORVPC_ASSERT("IO", !e->name.empty());
  ORVPC_ASSERT("IO", e->size == 0 || e->buffer);
  const std::string target = host::resolve_for_write(expand_prefix(e->name));
  std::FILE* f = std::fopen(target.c_str(), "wb");
  if (!f) return 0;
  bool ok = e->size == 0 || std::fwrite(e->buffer, 1, e->size, f) == e->size;
  // Flushed before the stamp is taken, since data written at closing could give the file a later
  // time. The call stands left of && so that it runs even after a failed write; fclose below does
  // the same.
  ok = std::fflush(f) == 0 && ok;
  if (ok) e->stamp = file_stamp(f);
  ok = std::fclose(f) == 0 && ok;
  // A short file would later be read as a damaged unit or program.
  struct stat st;
  // Limited to regular files, so that a device named as output is not removed.
  if (!ok && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target.c_str());
  return ok ? 1 : 0;
}

void fil_tab_reset_buffer(fil_tab_entry* e, uint32_t size, bool up_to) {
  ORVPC_ASSERT("IO", !e->name.empty());
  free_buffer(e);
  e->stamp = 0;
  if (up_to) {
    size_t obtained = 0;
    e->buffer = static_cast<unsigned char*>(xmalloc_upto(size_t(size) + 1, obtained));
    // The block may be smaller than asked for, so callers must go by e->size. If 1001 bytes are
    // wanted and 501 obtained, the size is 500 and the last byte holds the NUL.
    e->size = uint32_t(obtained - 1);
  } else {
    e->buffer = static_cast<unsigned char*>(xmalloc(size_t(size) + 1));
    e->size = size;
  }
  e->buffer[e->size] = 0;
  fil_tab_assign_coor(e);
}

void fil_tab_resize_buffer(fil_tab_entry* e, uint32_t size) {
  auto* buf = static_cast<unsigned char*>(xmalloc(size_t(size) + 1));
  // Going from 10 to 4 bytes keeps 4 and puts the NUL at index 4. When growing, the bytes after
  // the old contents are not filled here.
  const uint32_t keep = e->size < size ? e->size : size;
  if (keep && e->buffer) std::memcpy(buf, e->buffer, keep);
  buf[size] = 0;
  mem_free(e->buffer);
  e->buffer = buf;
  e->size = size;
}

void fil_tab_shrink_buffer(fil_tab_entry* e, uint32_t size) {
  ORVPC_ASSERT("IO", size <= e->size);
  // The position base does not change, so positions within the remaining bytes stay valid.
  fil_tab_resize_buffer(e, size);
}

void fil_tab_rename(fil_tab_entry* e, std::string new_name) { e->name = std::move(new_name); }

void fil_tab_check_empty() {
  if (!fil_tab) return;
  // Names the newest entry left, as a hint to who still holds a file.
  std::fprintf(stdout, "  fil_tab -> name = %s\n", fil_tab->name.c_str());
  assert_failed("IO", __LINE__);
}

uint32_t file_stamp(std::FILE* f) {
  ORVPC_ASSERT("IO", f != nullptr);
  const auto s = host::file_dos_stamp(f);
  ORVPC_ASSERT("IO", s.has_value());
  return *s;
}

std::string expand_prefix(std::string_view name) {
  const std::string* base = nullptr;
  if (starts_with_ignore_case(name, "SYS:"))
    base = &home_directory;
  else if (starts_with_ignore_case(name, "SRC:"))
    base = &primary_directory;
  if (!base) return std::string(name);
  std::string_view rest = name.substr(4);
  // The separator is dropped so that the rest joins onto the base. With a home directory of
  // /opt/pc, SYS:/a.cfg becomes /opt/pc/a.cfg; with an empty base it becomes a.cfg, relative to
  // the working directory.
  if (!rest.empty() && host::is_separator(rest.front())) rest.remove_prefix(1);
  std::string out = *base;
  if (!out.empty() && !host::is_separator(out.back()) && !rest.empty()) out += '/';
  out += rest;
  return out;
}

std::FILE* open_with_prefix(std::string_view name, const char* mode, std::string* opened_name) {
  const std::string full = expand_prefix(name);
  // Happens for a bare prefix whose directory is not set.
  if (full.empty()) return nullptr;
  std::FILE* f = host::open_file(full, mode);
  if (f && opened_name) *opened_name = full;
  return f;
}

std::FILE* open_on_path(const std::string* path_list, std::string_view name, const char* mode,
                        std::string* opened_name) {
  ORVPC_ASSERT("IO", path_list != nullptr && mode != nullptr);
  const host::path_parts parts = host::split_path(name);
  // A name with a drive, a leading separator or a prefix already says where it lies, so the list
  // is not searched.
  if (!parts.drive.empty() || (!parts.dir.empty() && host::is_separator(parts.dir.front())) ||
      has_prefix(name))
    return open_with_prefix(name, mode, opened_name);
  std::string_view list = *path_list;
  size_t pos = 0;
  while (true) {
    size_t semi = list.find(';', pos);
    std::string_view element = list.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    std::string candidate(element);
    if (!candidate.empty() && !host::is_separator(candidate.back())) candidate += '/';
    candidate += name;
    // Measured before the prefix is expanded. A name that is too long skips this element and the
    // search goes on.
    if (candidate.size() > max_composed_name) {
      print_error("File name too long: %s\n", candidate.c_str());
    } else if (std::FILE* f = open_with_prefix(candidate, mode, opened_name)) {
      return f;
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  // A name with a relative directory (examples/hello.pas) is also tried as it
  // stands, from the working directory, when no path element found it.
  if (!parts.dir.empty()) return open_with_prefix(name, mode, opened_name);
  return nullptr;
}

namespace {
// An output path that names an existing directory is that directory, also
// without a separator at its end.
std::string output_directory_path() {
  // The caller uses just the drive and directory of this path, so a directory "build" needs its
  // separator or it would be split off as a file name.
  std::string p = out_path;
  if (p.empty() || host::is_separator(p.back()) || p == ".") return p;
  if (host::is_directory(p)) p += '/';
  return p;
}
}  // namespace

std::string make_output_name(std::string_view templ, std::string_view name) {
  const host::path_parts out = host::split_path(output_directory_path());
  const host::path_parts t = host::split_path(templ);
  const host::path_parts n = host::split_path(name);
  // The directory of name is dropped. A template with only the extension obj turns src/hello.pas
  // into hello.obj in the output directory.
  return host::make_path(out.drive, out.dir, t.name.empty() ? n.name : t.name,
                         t.ext.empty() ? n.ext : t.ext);
}

std::string apply_default_name(std::string_view name, std::string_view templ) {
  const host::path_parts n = host::split_path(name);
  const host::path_parts t = host::split_path(templ);
  // Here the name wins over the template: b.pas with template lib/x.cfg gives lib/b.pas.
  return host::make_path(n.drive.empty() ? t.drive : n.drive, n.dir.empty() ? t.dir : n.dir,
                         n.name.empty() ? t.name : n.name, n.ext.empty() ? t.ext : n.ext);
}

}  // namespace orvpc
