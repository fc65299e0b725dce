// Win32 resources: reading the .RES files that the linked units name and
// building the .rsrc section with its three-level directory.
//
// .RES record (from offset 32, each at a multiple of 4):
//   u32 data size, u32 header size, type (FFFF n | UTF-16 name 0),
//   name (same forms), pad to 4, u32 data version, u16 memory flags,
//   u16 language, u32 version, u32 characteristics; data at start + header
//   size; next record at start + header size + data size rounded up to 4.
//
// .rsrc:  directories depth first (root, then per type its directory and
//         its names' directories), name strings (u16 length, characters, 0),
//         pad to 4, 16-byte data entries, the data (each aligned to 4).
// Directory (16 bytes):  0, 0, 0.0, u16 named entries, u16 numbered entries;
//         then 8-byte entries: name (number | string + 0x80000000),
//         offset (subdirectory + 0x80000000 | data entry).
#include <cstdarg>
#include <cstdio>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "pe_internal.h"
#include "res_import.h"
#include "units.h"

namespace orvpc {

namespace {

constexpr uint32_t RES_FIRST_RECORD = 32;
constexpr uint32_t FIXED_PART_SIZE = 16;
constexpr uint32_t DIRECTORY_SIZE = 16, DIRECTORY_ENTRY_SIZE = 8, DATA_ENTRY_SIZE = 16;
constexpr uint32_t HIGH_BIT = 0x80000000u;

uint32_t round4(uint64_t v) { return static_cast<uint32_t>((v + 3) & ~uint64_t(3)); }


// Length in u16 values of a type or name field at `at` (both forms), or 0
// when it does not end before `limit`.
uint32_t field_length(const uint8_t* buf, uint32_t at, uint32_t limit) {
  if (at + 2 > limit) return 0;
  if (get16(buf + at) == 0xFFFF) return at + 4 <= limit ? 2 : 0;
  for (uint32_t n = 1; at + 2 * n <= limit; ++n)
    if (get16(buf + at + 2 * (n - 1)) == 0) return n;
  return 0;
}

bool field_named(const uint8_t* buf, uint32_t at) { return get16(buf + at) != 0xFFFF; }

// Unsigned u16 sequences; a name includes its terminating zero.
int compare_fields(const uint8_t* a, uint32_t a_at, uint32_t a_len, const uint8_t* b,
                   uint32_t b_at, uint32_t b_len) {
  for (uint32_t i = 0; i < a_len && i < b_len; ++i) {
    uint16_t x = get16(a + a_at + 2 * i), y = get16(b + b_at + 2 * i);
    if (x != y) return x < y ? -1 : 1;
  }
  return a_len == b_len ? 0 : (a_len < b_len ? -1 : 1);
}

int compare_type(const pe_resource& a, const pe_resource& b) {
  return compare_fields(a.file, a.type_at, a.type_len, b.file, b.type_at, b.type_len);
}
int compare_name(const pe_resource& a, const pe_resource& b) {
  return compare_fields(a.file, a.name_at, a.name_len, b.file, b.name_at, b.name_len);
}
int compare_resources(const pe_resource& a, const pe_resource& b) {
  if (int c = compare_type(a, b)) return c;
  if (int c = compare_name(a, b)) return c;
  return a.language == b.language ? 0 : (a.language < b.language ? -1 : 1);
}

// Swaps neighbours out of order until a pass swaps nothing (stable).
void bubble_sort(std::vector<pe_resource>& v) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 1; i < v.size(); ++i)
      if (compare_resources(v[i - 1], v[i]) > 0) {
        std::swap(v[i - 1], v[i]);
        swapped = true;
      }
  }
}

}  // namespace

// ---- reading -----------------------------------------------------------------

void pe_linker::read_res_file(unit_record* u, const std::string& name, uint32_t position) {
  fil_tab_entry* f = open_resource_file(u, name, position);
  if (!f) return;
  resource_files.push_back(f);
  const uint8_t* buf = f->buffer;
  const uint32_t size = f->size;
  uint32_t at = RES_FIRST_RECORD;
  while (at != size) {
    pe_resource r;
    r.file = buf;
    const uint64_t header_end = at + 8 <= size ? uint64_t(at) + get32(buf + at + 4) : 0;
    if (at > size || at + 8 > size || header_end > size) {
      resource_error(u, position, "unexpected EOF in file %s", f->name.c_str());
      return;
    }
    const uint32_t limit = static_cast<uint32_t>(header_end);
    r.data_size = get32(buf + at);
    r.type_at = at + 8;
    r.type_len = field_length(buf, r.type_at, limit);
    r.name_at = r.type_at + 2 * r.type_len;
    r.name_len = r.type_len ? field_length(buf, r.name_at, limit) : 0;
    const uint32_t fixed = r.name_len ? at + round4(r.name_at + 2 * r.name_len - at) : 0;
    if (!r.name_len || uint64_t(fixed) + FIXED_PART_SIZE > limit) {
      resource_error(u, position, "invalid resource header at offset %u in file %s",
                     static_cast<unsigned>(at), f->name.c_str());
      return;
    }
    r.language = get16(buf + fixed + 6);
    r.data_at = limit;
    if (uint64_t(r.data_at) + r.data_size > size) {
      resource_error(u, position, "unexpected EOF in file %s", f->name.c_str());
      return;
    }
    if (resources.size() == PE_MAX_RESOURCES) {
      resource_error(u, position, "too many resources (more than %u in one link) in file %s",
                     static_cast<unsigned>(PE_MAX_RESOURCES), f->name.c_str());
      throw link_abort();
    }
    resources.push_back(r);
    const uint64_t next = uint64_t(r.data_at) + round4(r.data_size);
    at = next > size ? size + 1 : static_cast<uint32_t>(next);
    if (at > size) {
      resource_error(u, position, "unexpected EOF in file %s", f->name.c_str());
      return;
    }
  }
}

void pe_linker::release_resource_files() {
  for (fil_tab_entry* f : resource_files) fil_tab_release(f);
  resource_files.clear();
}

// ---- .rsrc -------------------------------------------------------------------

void pe_linker::build_resource_section() {
  if (resources.empty()) {
    release_resource_files();
    return;
  }
  bubble_sort(resources);
  constexpr uint32_t S = pe::RSRC;
  std::vector<pe_resource>& v = resources;
  const size_t n = v.size();
  auto put16 = [this](uint32_t at, uint32_t value) {
    set16(sections[S].bytes, at, value);
  };
  auto open_directory = [&](uint32_t entries) {
    return section_alloc(S, DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * entries);
  };
  // Distinct values in the run from i on that shares the given prefix.
  auto distinct = [&](size_t i, auto same_run, auto same_key) {
    uint32_t count = 1;
    for (size_t k = i + 1; k < n && same_run(v[i], v[k]); ++k)
      if (!same_key(v[k - 1], v[k])) ++count;
    return count;
  };
  auto any = [](const pe_resource&, const pe_resource&) { return true; };
  auto same_type = [](const pe_resource& a, const pe_resource& b) { return compare_type(a, b) == 0; };
  auto same_type_name = [](const pe_resource& a, const pe_resource& b) {
    return compare_type(a, b) == 0 && compare_name(a, b) == 0;
  };
  auto same_all = [](const pe_resource& a, const pe_resource& b) {
    return compare_resources(a, b) == 0;
  };

  // Tree: each directory gets its next free entry and its named/numbered counts.
  struct open_dir {
    uint32_t at = 0, next = 0, named = 0, numbered = 0;
  };
  open_dir root, type_dir, name_dir;
  auto close = [&](const open_dir& d) {
    put16(d.at + 12, d.named);
    put16(d.at + 14, d.numbered);
  };
  auto add_entry = [&](open_dir& d, bool named, uint32_t id) {
    const uint32_t e = d.next;
    d.next += DIRECTORY_ENTRY_SIZE;
    if (named) {
      ++d.named;
    } else {
      ++d.numbered;
      store_u32(S, e, id);
    }
    return e;
  };
  auto start = [&](open_dir& d, uint32_t entries) {
    d = open_dir{};
    d.at = open_directory(entries);
    d.next = d.at + DIRECTORY_SIZE;
  };
  // Entries of resource i, which starts a type, a name or a language.
  auto add_entries = [&](size_t i, bool new_type, bool new_name) {
    pe_resource& r = v[i];
    if (new_type) {
      r.type_entry = add_entry(root, field_named(r.file, r.type_at), get16(r.file + r.type_at + 2));
      start(type_dir, distinct(i, same_type, same_type_name));
      store_u32(S, r.type_entry + 4, type_dir.at + HIGH_BIT);
    }
    if (new_name) {
      r.name_entry =
          add_entry(type_dir, field_named(r.file, r.name_at), get16(r.file + r.name_at + 2));
      start(name_dir, distinct(i, same_type_name, same_all));
      store_u32(S, r.name_entry + 4, name_dir.at + HIGH_BIT);
    }
    r.lang_entry = add_entry(name_dir, false, r.language);
  };
  start(root, distinct(0, any, same_type));
  for (size_t i = 0; i < n; ++i) {
    const pe_resource& r = v[i];
    const bool new_type = i == 0 || !same_type(v[i - 1], r);
    const bool new_name = new_type || !same_type_name(v[i - 1], r);
    const bool new_lang = new_name || !same_all(v[i - 1], r);
    // The same resource again gets no entry: the first one read stays.
    if (new_lang) add_entries(i, new_type, new_name);
    // A directory is complete when the next resource leaves its run.
    const bool last = i + 1 == n;
    if (last || !same_type_name(r, v[i + 1])) close(name_dir);
    if (last || !same_type(r, v[i + 1])) close(type_dir);
  }
  close(root);

  // Name strings: a resource's name, then its type, where it opened the entry.
  auto add_string = [&](uint32_t entry, const uint8_t* file, uint32_t at, uint32_t len) {
    const uint32_t s = section_alloc(S, 2 + 2 * len);
    put16(s, len - 1);
    std::copy(file + at, file + at + 2 * len, sections[S].bytes.begin() + s + 2);
    store_u32(S, entry, s + HIGH_BIT);
  };
  for (pe_resource& r : v) {
    if (r.name_entry && field_named(r.file, r.name_at))
      add_string(r.name_entry, r.file, r.name_at, r.name_len);
    if (r.type_entry && field_named(r.file, r.type_at))
      add_string(r.type_entry, r.file, r.type_at, r.type_len);
  }
  section_align(S, 4);
  for (pe_resource& r : v) {
    if (!r.lang_entry) continue;
    r.data_entry = section_alloc(S, DATA_ENTRY_SIZE);
    store_u32(S, r.data_entry + 4, r.data_size);
    store_u32(S, r.lang_entry + 4, r.data_entry);
  }
  for (pe_resource& r : v) {
    if (!r.data_entry) continue;
    section_align(S, 4);
    store_u32(S, r.data_entry, section_append(S, r.file + r.data_at, r.data_size));
  }
  release_resource_files();
}

void pe_linker::relocate_resource_data_entries() {
  for (const pe_resource& r : resources)
    if (r.data_entry) add_u32(pe::RSRC, r.data_entry, sections[pe::RSRC].rva);
}

}  // namespace orvpc
