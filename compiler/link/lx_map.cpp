// Map file (.map, text with CR LF line ends) and symbol file (.fsm) of an
// LX link, both from the sorted placed-block table and the linked units.
//
// .fsm:  header (28 bytes)  u32 units, u32 block table offset, u32 blocks,
//                           u32 code object, u32 entry start, u32 after the
//                           calls, u32 entry end
//        units (20 bytes)   u32 name, u32 source name, u32 unit file name, 0, 0
//        strings            per unit: name, source (".PAS"), unit file (".FPO")
//        blocks (22 bytes)  u16 object, u32 address, u32 size, u32 unit index,
//                           u32 code_block, u32 routine
#include <cstdio>
#include <string>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "host/host.h"
#include "lx_internal.h"
#include "map_text.h"
#include "records.h"
#include "types.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {

namespace {

constexpr uint32_t FSM_CAPACITY = 0x200000;
constexpr uint32_t FSM_HEADER_SIZE = 28, FSM_UNIT_SIZE = 20;
constexpr int BLOCK_NAME_WIDTH = 35;

using map_text::put16;
using map_text::put32;
using map_text::put_string;
using map_text::set32;
using map_text::text_out;
using map_text::with_extension;

void list_routines(text_out& map, const Image& img) {
  uint32_t steps = 0;
  for (uint32_t r = hdr::INIT_ROUTINE; r; r = img.u32(r + pd::PREV)) {
    ORVPC_ASSERT("LINK_LX", ++steps <= img.top() && img.in_range(r, pd::SIZE));
    const uint32_t id = img.u32(r + pd::IDENT);
    if (id)
      map.printf("Proc %19s", ident_name(img, id).c_str());
    else
      map.printf("Proc     --Unnamed--    ");
    map.printf(" at %04x: ", r);
    const uint32_t table = img.u32(r + pd::LINES);
    if (!table) {
      map.printf("no line tab present\n");
      continue;
    }
    const uint32_t count = img.u32(table);
    ORVPC_ASSERT("LINK_LX", img.in_range(table + 4, count * ln::SIZE));
    map.printf("%d lines\n", static_cast<int>(count));
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t l = table + 4 + k * ln::SIZE;
      map.printf("\t\t%04x at %04d #%d\n", img.u32(l + ln::CODE), img.u32(l + ln::FILE),
                 static_cast<int>(img.u32(l + ln::LINE)));
    }
  }
}

// Units and routines with their line tables; fills the .fsm unit table.
void list_units(text_out& map, std::vector<uint8_t>& fsm, const std::vector<linked_unit>& order) {
  map.printf("\n    Units list:\n\n");
  for (size_t i = 0; i < order.size(); ++i) {
    const Image& img = *order[i].image;
    const unit_record* u = order[i].unit;
    map.printf("%10s: at %s\n", u->uname.c_str(), u->source_name.c_str());
    const uint32_t entry = FSM_HEADER_SIZE + static_cast<uint32_t>(i) * FSM_UNIT_SIZE;
    set32(fsm, entry, put_string(fsm, u->uname));
    set32(fsm, entry + 4, put_string(fsm, with_extension(u->source_name, ".PAS", true)));
    set32(fsm, entry + 8, put_string(fsm, with_extension(u->source_name, ".FPO", false)));
    uint32_t steps = 0;
    for (uint32_t s = img.u32(hdr::SOURCE_FILES); s; s = img.u32(s + srcfile_rec::NEXT)) {
      ORVPC_ASSERT("LINK_LX", ++steps <= img.top());
      map.printf("\t\t%s\n", source_file_name(img, s).c_str());
    }
    map.printf("Procs list:\n\n");
    list_routines(map, img);
    map.printf("\n");
  }
}

size_t unit_index_of(const std::vector<linked_unit>& order, const Image* img) {
  size_t i = 0;
  while (i < order.size() && order[i].image != img) ++i;
  ORVPC_ASSERT("LINK_LX", i < order.size());
  return i;
}

}  // namespace

bool lx_linker::write_fsm_and_map(bool with_map) {
  const std::string map_name = make_output_name("", program->uname + ".map");
  const std::string fsm_name = program->uname + ".fsm";
  std::FILE* map_file = nullptr;
  if (with_map) {
    map_file = host::open_file(map_name, "wb");
    if (!map_file) {
      unit_error(program, "error writing file %s", map_name.c_str());
      return false;
    }
  }
  text_out map;
  std::vector<uint8_t> fsm(FSM_HEADER_SIZE, 0);

  map.printf("Map of module %s\n\n", output_name.c_str());
  map.printf("    Objects table:\n\n  #  Base:     Size:\n");
  uint64_t total = 0;
  for (const lx_object& o : objects) {
    map.printf("%3d  ", static_cast<int>(o.number));
    map.printf("%08X  ", o.base);
    map.printf("%d\n", static_cast<int>(o.used));
    total += o.used;
  }

  // Program first.
  std::vector<linked_unit> order(units.rbegin(), units.rend());
  fsm.resize(FSM_HEADER_SIZE + order.size() * FSM_UNIT_SIZE, 0);
  list_units(map, fsm, order);

  placed_blocks_sort(placed.entries());
  const uint32_t block_table = static_cast<uint32_t>(fsm.size());
  map.printf("\n    Segments table:\n\nBase:     Size:   Name:\n");
  for (const placed_block& p : placed.entries()) {
    const uint32_t size = p.block_image->u32(p.block + cb::SIZE);
    map.printf("%08x  %7d. (%05x) ", p.address, static_cast<int>(size), size);
    const size_t unit_index = unit_index_of(order, p.block_image);
    if (p.image) {
      const std::string name = placed_block_name(p, order[unit_index_of(order, p.image)].unit->uname);
      map.printf("%s", name.c_str());
      if (name.size() < BLOCK_NAME_WIDTH)
        map.printf("%*s", BLOCK_NAME_WIDTH - static_cast<int>(name.size()), "");
    }
    map.printf("\n");
    put16(fsm, p.section);
    put32(fsm, p.address);
    put32(fsm, size);
    put32(fsm, static_cast<uint32_t>(unit_index));
    put32(fsm, p.block);
    put32(fsm, p.routine);
  }
  map.printf("\ntotal size: %d bytes\n", static_cast<int>(total));

  set32(fsm, 0, static_cast<uint32_t>(order.size()));
  set32(fsm, 4, block_table);
  set32(fsm, 8, static_cast<uint32_t>(placed.size()));
  set32(fsm, 12, lx::CODE);
  set32(fsm, 16, entry_offset);
  set32(fsm, 20, entry_after_calls);
  set32(fsm, 24, entry_end);

  if (map_file) {
    const std::string& text = map.text();
    bool ok = std::fwrite(text.data(), 1, text.size(), map_file) == text.size();
    ok = std::fclose(map_file) == 0 && ok;
    if (!ok) {
      unit_error(program, "error writing file %s", map_name.c_str());
      return false;
    }
  }
  if (fsm.size() > FSM_CAPACITY) {
    unit_error(program, "maximum size %dKB of %s exceeded", static_cast<int>(FSM_CAPACITY / 1024),
               fsm_name.c_str());
    return false;
  }
  fil_tab_entry* f = fil_tab_open(nullptr, fsm_name);
  fil_tab_reset_buffer(f, static_cast<uint32_t>(fsm.size()), false);
  std::copy(fsm.begin(), fsm.end(), f->buffer);
  const bool written = fil_tab_write(f) != 0;
  fil_tab_release(f);
  if (f->ref_count == 0) fil_tab_delete(f);
  if (!written) {
    unit_error(program, "error writing file %s", fsm_name.c_str());
    return false;
  }
  return true;
}

}  // namespace orvpc
