// LX output: object storage, the output buffer, the stub and the header, and
// the tables of the loader and fixup sections.
//
// LX header (172 bytes from the "LX" signature; table offsets count from it):
//   0 "LX"  8 u16 CPU 3  10 u16 OS 1  16 module flags  20 pages
//   24 entry object  28 entry offset  32 stack object  36 stack pointer
//   40 page size 4096  48 fixup section size  56 loader section size
//   64 object table  68 objects  72 object page table  80 resource table
//   84 resources  88 resident names  92 entry table  104 fixup page table
//   108 fixup records  112 import modules  116 modules  120 import procedures
//   128 data pages (file offset)
// Object table entry (24):  size, base, flags, first page (from 1), pages, 0
// Object page entry (8):    u32 offset from the data pages, u16 size,
//                           u16 flags (0 data, 3 zero-filled)
// Entry bundle:             u8 count, u8 3 (32-bit), u16 object; then per
//                           entry u8 flags 1, u32 offset; a zero byte ends
// Fixup record:             u8 source type, u8 target flags, i16 source
//                           offset in the page, then
//   internal                flags 0x10 (+0x40: u16 object) object, u32 offset
//   import by ordinal       flags 0x01 (+0x40: u16 module) module, ordinal:
//                           u8 with 0x80 (<= 254), u16, or u32 with 0x10
//   import by name          flags 0x02 (+0x40) module, u16 name offset
//                           (u32 with 0x10)
//   additive (imports)      flags +0x24, u32 value after the target
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "link_bytes.h"
#include "lx_internal.h"
#include "units.h"

namespace orvpc {

namespace {


struct object_row {
  const char* name;
  uint32_t flags, base;
  bool zero_filled;
};
constexpr object_row object_rows[] = {
    {"inited data", 0x2003, 0x10000, false},
    {"inited code", 0x3005, 0x100000, false},
    {"stack data", 0x2003, 0x300000, true},
    {"uninited data", 0x2003, 0x400000, true},
};

uint32_t module_flags(uint32_t target) {
  switch (target) {
    case 3: return 0x110;
    case 4: return 0x310;
    case 5: return 0x40008004;
    default: return 0x210;
  }
}

}  // namespace

// ---- objects -----------------------------------------------------------------

void lx_linker::create_objects() {
  objects.clear();
  for (const object_row& r : object_rows) {
    uint32_t n = object_new(r.name, r.flags, r.base);
    objects[n - 1].zero_filled = r.zero_filled;
  }
  for (uint32_t& s : resource_slots) s = 0;
}

uint32_t lx_linker::object_new(const std::string& name, uint32_t flags, uint32_t base) {
  lx_object o;
  o.name = name;
  o.flags = flags;
  o.base = base;
  o.number = static_cast<uint32_t>(objects.size() + 1);
  objects.push_back(std::move(o));
  return objects.back().number;
}

lx_object& lx_linker::object(uint32_t number) {
  ORVPC_ASSERT("LINK_LX", number >= 1 && number <= objects.size());
  return objects[number - 1];
}

uint32_t lx_linker::object_alloc(uint32_t number, uint32_t n) {
  return object(number).grow(*this, n, lx::OBJECT_CAPACITY, "");
}

uint32_t lx_linker::object_append(uint32_t number, const uint8_t* bytes, uint32_t n) {
  return object(number).append(*this, bytes, n, lx::OBJECT_CAPACITY, "");
}

uint32_t lx_linker::load_u32(uint32_t number, uint32_t off) const {
  ORVPC_ASSERT("LINK_LX", number >= 1 && number <= objects.size());
  const lx_object& o = objects[number - 1];
  ORVPC_ASSERT("LINK_LX", !o.zero_filled && uint64_t(off) + 4 <= o.used);
  return get32(o.bytes.data() + off);
}

void lx_linker::store_u32(uint32_t number, uint32_t off, uint32_t v) {
  lx_object& o = object(number);
  ORVPC_ASSERT("LINK_LX", !o.zero_filled && uint64_t(off) + 4 <= o.used);
  set32(o.bytes, off, v);
}

uint32_t lx_linker::total_pages() const {
  uint32_t n = 0;
  for (const lx_object& o : objects) n += o.pages();
  return n;
}

// ---- fixups ------------------------------------------------------------------

void lx_linker::fixup_internal(uint32_t number, uint32_t source_offset, bool absolute,
                               uint32_t target_object, uint32_t target_offset) {
  lx_fixup f;
  f.source_type = absolute ? lx::SRC_OFFSET32 : lx::SRC_SELF_REL32;
  f.kind = lx_fixup::internal;
  f.source_offset = source_offset;
  f.target = target_object;
  f.value = target_offset;
  object(number).fixups.push_back(f);
}

namespace {
// Index + 1 of the name, appended on first use (case-sensitive).
uint32_t name_ordinal(std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<uint32_t>(i + 1);
  names.push_back(name);
  return static_cast<uint32_t>(names.size());
}
}  // namespace

void lx_linker::fixup_import_ordinal(uint32_t number, uint32_t source_offset, uint8_t source_type,
                                     const std::string& module, uint32_t ordinal) {
  lx_fixup f;
  f.source_type = source_type;
  f.kind = lx_fixup::import_ordinal;
  f.source_offset = source_offset;
  f.target = name_ordinal(import_modules, module);
  f.value = ordinal;
  f.addend = load_u32(number, source_offset);
  object(number).fixups.push_back(f);
}

// The loader finds the procedure by its name: the record holds the name's
// offset in the import procedure name table.
void lx_linker::fixup_import_name(uint32_t number, uint32_t source_offset, uint8_t source_type,
                                  const std::string& module, const std::string& name) {
  lx_fixup f;
  f.source_type = source_type;
  f.kind = lx_fixup::import_name;
  f.source_offset = source_offset;
  f.target = name_ordinal(import_modules, module);
  const size_t before = import_procedures.size();
  const uint32_t index = name_ordinal(import_procedures, name) - 1;
  if (import_procedures.size() != before) {
    import_procedure_offsets.push_back(import_procedure_bytes);
    import_procedure_bytes += 1 + static_cast<uint32_t>(std::min<size_t>(name.size(), 255));
  }
  f.value = import_procedure_offsets[index];
  f.addend = load_u32(number, source_offset);
  object(number).fixups.push_back(f);
}

namespace {
void encode_fixup(std::vector<uint8_t>& b, const lx_fixup& f, int32_t page_offset) {
  b.push_back(f.source_type);
  const size_t flags_at = b.size();
  b.push_back(0);
  push16(b, static_cast<uint32_t>(page_offset));
  uint8_t flags = 0;
  auto number = [&](uint32_t n) {
    if (n >= 256) {
      flags |= 0x40;
      push16(b, n);
    } else {
      b.push_back(static_cast<uint8_t>(n));
    }
  };
  // A 16-bit value, or 32 bits with flag 0x10.
  auto value = [&](uint32_t v) {
    if (v <= 0xFFFF) {
      push16(b, v);
    } else {
      flags |= 0x10;
      push32(b, v);
    }
  };
  switch (f.kind) {
    case lx_fixup::internal:
      flags = 0x10;
      number(f.target);
      push32(b, f.value);
      break;
    case lx_fixup::import_ordinal:
      flags = 0x01;
      number(f.target);
      if (f.value <= 254) {
        flags |= 0x80;
        b.push_back(static_cast<uint8_t>(f.value));
      } else {
        value(f.value);
      }
      break;
    case lx_fixup::import_name:
      flags = 0x02;
      number(f.target);
      value(f.value);
      break;
  }
  if (f.kind != lx_fixup::internal && f.addend != 0) {
    flags |= 0x24;
    push32(b, f.addend);
  }
  b[flags_at] = flags;
}
}  // namespace

// ---- output ------------------------------------------------------------------

uint32_t lx_linker::image_alloc(uint32_t n) {
  if (uint64_t(out.size()) + n >= exe_max)
    link_error(*this, "maximum .exe size exceeded. Increase EXE_MAX");
  uint32_t at = static_cast<uint32_t>(out.size());
  out.resize(out.size() + n, 0);
  return at - header_at;
}

void lx_linker::put_header_u32(uint32_t field, uint32_t v) { set32(out, header_at + field, v); }

uint32_t lx_linker::header_u32(uint32_t field) const {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(out[header_at + field + i]) << (8 * i);
  return v;
}

// Stub from the unit path, its size at 0x3C, then the fixed header fields.
bool lx_linker::write_stub_and_header() {
  if (!place_stub_and_header(*this, os2_stub, lx::HEADER_SIZE)) return false;
  out[header_at] = 'L';
  out[header_at + 1] = 'X';
  set16(out, header_at + 8, 3);
  set16(out, header_at + 10, 1);
  put_header_u32(16, module_flags(target));
  put_header_u32(24, static_cast<uint32_t>(lx::CODE));
  put_header_u32(28, 0xFFFFFFFF);
  put_header_u32(32, dll ? 0u : static_cast<uint32_t>(lx::STACK));
  put_header_u32(36, dll ? 0 : stack_size);
  put_header_u32(40, lx::PAGE_SIZE);
  return true;
}

// Object table by number, then room for the object page table.
void lx_linker::write_object_table() {
  const uint32_t table = image_alloc(static_cast<uint32_t>(objects.size()) * lx::OBJECT_ENTRY_SIZE);
  uint32_t page = 1;
  for (lx_object& o : objects) {
    const uint32_t e = header_at + table + (o.number - 1) * lx::OBJECT_ENTRY_SIZE;
    o.first_page = page;
    set32(out, e, o.used);
    set32(out, e + 4, o.base);
    set32(out, e + 8, o.flags);
    set32(out, e + 12, page);
    set32(out, e + 16, o.pages());
    page += o.pages();
  }
  put_header_u32(64, table);
  put_header_u32(68, static_cast<uint32_t>(objects.size()));
  put_header_u32(20, total_pages());
  put_header_u32(72, image_alloc(total_pages() * lx::PAGE_ENTRY_SIZE));
}

// ---- exports -----------------------------------------------------------------

// Bubble passes by ordinal (unsigned: entries without one come last); those
// then get the numbers after the highest declared ordinal.
void lx_linker::number_exports() {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 1; i < exports.size(); ++i)
      if (exports[i].ordinal < exports[i - 1].ordinal) {
        std::swap(exports[i - 1], exports[i]);
        swapped = true;
      }
  }
  uint64_t next = 1;
  for (const lx_export& e : exports) {
    if (e.ordinal == 0xFFFFFFFF) break;
    if (e.ordinal < next) {
      if (e.ordinal == 0) link_error(*this, "export ordinal %u out of range", e.ordinal);
      link_error(*this, "duplicate export ordinal %u", e.ordinal);
    }
    next = uint64_t(e.ordinal) + 1;
  }
  bool numbering = false;
  for (lx_export& e : exports) {
    if (e.ordinal != 0xFFFFFFFF) {
      ORVPC_ASSERT("LINK_LX", !numbering);
      continue;
    }
    numbering = true;
    e.ordinal = static_cast<uint32_t>(next++);
  }
  // Ordinals are 16-bit in the name and entry tables.
  if (!exports.empty() && exports.back().ordinal > 0xFFFF)
    link_error(*this, "export ordinal %u out of range", exports.back().ordinal);
}

// The program's name with ordinal 0, then the exports declared by name.
void lx_linker::write_resident_names() {
  std::vector<uint8_t> t;
  auto add = [&t](const std::string& name, uint32_t ordinal) {
    const size_t len = std::min<size_t>(name.size(), 127);
    t.push_back(static_cast<uint8_t>(len));
    t.insert(t.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(len));
    push16(t, ordinal);
  };
  add(program->uname, 0);
  for (const lx_export& e : exports)
    if (e.named) add(e.name, e.ordinal);
  t.push_back(0);
  const uint32_t at = image_alloc(static_cast<uint32_t>(t.size()));
  std::memcpy(out.data() + header_at + at, t.data(), t.size());
  put_header_u32(88, at);
}

// Every ordinal from 1 to the highest gets a 32-bit entry; ordinals without
// an export get offset 0 in the bundle of the next export.
void lx_linker::write_entry_table() {
  std::vector<uint8_t> t;
  size_t bundle = 0;  // offset of the open bundle's count byte
  bool open = false;
  uint32_t bundle_object = 0;
  auto add = [&](uint32_t object, uint32_t offset) {
    if (!open || bundle_object != object || t[bundle] == 255) {
      bundle = t.size();
      t.push_back(0);
      t.push_back(3);
      push16(t, object);
      bundle_object = object;
      open = true;
    }
    ++t[bundle];
    t.push_back(1);
    push32(t, offset);
  };
  uint32_t next = 1;
  for (const lx_export& e : exports) {
    for (; next < e.ordinal; ++next) add(e.object, 0);
    add(e.object, e.offset);
    next = e.ordinal + 1;
  }
  t.push_back(0);
  const uint32_t at = image_alloc(static_cast<uint32_t>(t.size()));
  std::memcpy(out.data() + header_at + at, t.data(), t.size());
  put_header_u32(92, at);
}

// ---- fixup section -------------------------------------------------------------

// Per page, the records whose 4-byte field overlaps it; a field that crosses
// a page boundary is listed in both pages.
void lx_linker::write_fixup_tables() {
  const uint32_t pages = total_pages();
  const uint32_t page_table = image_alloc((pages + 1) * 4);
  std::vector<uint8_t> records;
  std::vector<uint32_t> entries;
  for (const lx_object& o : objects) {
    for (uint32_t p = 0; p < o.pages(); ++p) {
      entries.push_back(static_cast<uint32_t>(records.size()));
      const int64_t start = int64_t(p) * lx::PAGE_SIZE;
      for (const lx_fixup& f : o.fixups) {
        const int64_t rel = int64_t(f.source_offset) - start;
        if (rel >= -3 && rel <= int64_t(lx::PAGE_SIZE) - 1)
          encode_fixup(records, f, static_cast<int32_t>(rel));
      }
    }
  }
  entries.push_back(static_cast<uint32_t>(records.size()));
  for (uint32_t i = 0; i <= pages; ++i) set32(out, header_at + page_table + 4 * i, entries[i]);
  const uint32_t record_table = image_alloc(static_cast<uint32_t>(records.size()));
  if (!records.empty())
    std::memcpy(out.data() + header_at + record_table, records.data(), records.size());
  put_header_u32(104, page_table);
  put_header_u32(108, record_table);
}

void lx_linker::write_import_tables() {
  auto names = [this](const std::vector<std::string>& list) {
    std::vector<uint8_t> t;
    for (const std::string& n : list) {
      const size_t len = std::min<size_t>(n.size(), 255);
      t.push_back(static_cast<uint8_t>(len));
      t.insert(t.end(), n.begin(), n.begin() + static_cast<std::ptrdiff_t>(len));
    }
    const uint32_t at = image_alloc(static_cast<uint32_t>(t.size()));
    if (!t.empty()) std::memcpy(out.data() + header_at + at, t.data(), t.size());
    return at;
  };
  put_header_u32(116, static_cast<uint32_t>(import_modules.size()));
  put_header_u32(112, names(import_modules));
  put_header_u32(120, names(import_procedures));
  put_header_u32(48, static_cast<uint32_t>(out.size()) - header_at - header_u32(104));
}

// ---- data pages ----------------------------------------------------------------

void lx_linker::write_pages() {
  const uint32_t pos = static_cast<uint32_t>(out.size());
  if (pos % lx::DATA_PAGES_ALIGN) image_alloc(lx::DATA_PAGES_ALIGN - pos % lx::DATA_PAGES_ALIGN);
  const uint32_t data_pages = static_cast<uint32_t>(out.size());
  put_header_u32(128, data_pages);
  const uint32_t page_table = header_at + header_u32(72);
  for (const lx_object& o : objects) {
    for (uint32_t p = 0; p < o.pages(); ++p) {
      const uint32_t e = page_table + (o.first_page - 1 + p) * lx::PAGE_ENTRY_SIZE;
      const uint32_t size = std::min(lx::PAGE_SIZE, o.used - p * lx::PAGE_SIZE);
      set16(out, e + 4, size);
      if (o.zero_filled) {
        set32(out, e, 0);
        set16(out, e + 6, 3);
        continue;
      }
      const uint32_t at = header_at + image_alloc(size);
      std::memcpy(out.data() + at, o.bytes.data() + p * lx::PAGE_SIZE, size);
      set32(out, e, at - data_pages);
      set16(out, e + 6, 0);
    }
  }
}

}  // namespace orvpc
