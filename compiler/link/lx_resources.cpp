// OS/2 resources: reading the .RES files that the linked units name into
// up to 16 resource objects chosen by memory flags, and the LX resource
// table.
//
// .RES record (12-byte header, data right after, the next record follows):
//   u8 marker, u16 type, u8 marker, u16 id, u16 memory flags, u32 data size
// Memory flags: 0x0010 moveable, 0x0020 pure, 0x0040 preload,
//               0x1000 discardable
// Table entry (14 bytes): u16 type, u16 id, u32 size, u16 object, u32 offset
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "lx_internal.h"
#include "res_import.h"
#include "units.h"

namespace orvpc {

namespace {

constexpr uint32_t RECORD_HEADER_SIZE = 12;
constexpr uint16_t MOVEABLE = 0x0010, PURE = 0x0020, PRELOAD = 0x0040, DISCARDABLE = 0x1000;

}  // namespace

uint32_t lx_resource_object_slot(uint16_t memory_flags) {
  return ((memory_flags & DISCARDABLE) ? 4 : 0) + ((memory_flags & MOVEABLE) ? 1 : 0) +
         ((memory_flags & PURE) ? 2 : 0) + ((memory_flags & PRELOAD) ? 8 : 0);
}

// ---- reading -----------------------------------------------------------------

// The object of a resource's slot, created on first use; its flags come
// from the resource that creates it.
uint32_t lx_linker::resource_object(uint16_t memory_flags) {
  uint32_t& slot = resource_slots[lx_resource_object_slot(memory_flags)];
  if (slot) return slot;
  uint32_t flags = (memory_flags & DISCARDABLE) ? 0x19 : 0x2009;
  if (memory_flags & PRELOAD) flags += 0x40;
  if (memory_flags & PURE) flags += 0x20;
  slot = object_new("resources", flags, 0);
  return slot;
}

void lx_linker::read_res_file(unit_record* u, const std::string& name, uint32_t position) {
  fil_tab_entry* f = open_resource_file(u, name, position);
  if (!f) return;
  // The buffer stays valid while the entry is referenced; copy what the
  // objects need before releasing it.
  const uint8_t* buf = f->buffer;
  const uint64_t size = f->size;
  uint64_t at = 0;
  try {
    while (at != size) {
      if (at + RECORD_HEADER_SIZE > size ||
          at + RECORD_HEADER_SIZE + get32(buf + at + 8) > size) {
        resource_error(u, position, "unexpected EOF in file %s", f->name.c_str());
        break;
      }
      const uint8_t* r = buf + at;
      const uint32_t data_size = get32(r + 8);
      lx_resource res;
      res.type = get16(r + 1);
      res.id = get16(r + 4);
      res.size = data_size;
      res.object = static_cast<uint16_t>(resource_object(get16(r + 6)));
      res.offset = object_append(res.object, r + RECORD_HEADER_SIZE, data_size);
      res.unit = u;
      res.position = position;
      resources.push_back(res);
      at += RECORD_HEADER_SIZE + data_size;
    }
  } catch (...) {
    fil_tab_release(f);
    throw;
  }
  fil_tab_release(f);
}

// ---- table ---------------------------------------------------------------------

namespace {
bool id_in_use(const std::vector<lx_resource>& v, size_t except, uint16_t type, uint16_t id) {
  for (size_t i = 0; i < v.size(); ++i)
    if (i != except && v[i].type == type && v[i].id == id) return true;
  return false;
}
}  // namespace

// Bubble passes by type, then id (unsigned 16-bit). Two neighbours with the
// same type and id are reported, and the later one is given the id of its
// position plus the number of resources (the next free id from there, so
// that the passes end).
void lx_linker::sort_resources() {
  std::vector<lx_resource>& v = resources;
  const size_t n = v.size();
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 1; i < n; ++i) {
      lx_resource& a = v[i - 1];
      lx_resource& b = v[i];
      if (!(b.type < a.type || (a.type == b.type && a.id >= b.id))) continue;
      std::swap(a, b);
      swapped = true;
      if (a.type != b.type || a.id != b.id) continue;
      resource_error(a.unit, a.position, "duplicate resource: id=%d, type=%d", a.id, a.type);
      resource_error(b.unit, b.position, "duplicate resource: id=%d, type=%d", b.id, b.type);
      uint16_t id = static_cast<uint16_t>(i + n);
      for (uint32_t tries = 0; tries <= 0xFFFF && id_in_use(v, i, b.type, id); ++tries) ++id;
      if (id_in_use(v, i, b.type, id)) return;  // every id of the type is taken
      b.id = id;
    }
  }
}

void lx_linker::write_resource_table() {
  const uint32_t count = static_cast<uint32_t>(resources.size());
  const uint32_t table = image_alloc(count * lx::RESOURCE_ENTRY_SIZE);
  uint8_t* p = out.data() + header_at + table;
  for (const lx_resource& r : resources) {
    const uint32_t fields[5][2] = {{r.type, 2}, {r.id, 2}, {r.size, 4}, {r.object, 2}, {r.offset, 4}};
    for (const auto& [value, bytes] : fields)
      for (uint32_t k = 0; k < bytes; ++k) *p++ = static_cast<uint8_t>(value >> (8 * k));
  }
  put_header_u32(80, table);
  put_header_u32(84, count);
}

}  // namespace orvpc
