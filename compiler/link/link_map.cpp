// Map and symbol files of the PE and LX links (see link_map.h), and the
// pieces the MS-DOS map shares.
#include "link_map.h"

#include <cstdio>
#include <string>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "host/host.h"
#include "link_bytes.h"
#include "lx_internal.h"
#include "pe_internal.h"
#include "records.h"
#include "types.h"
#include "unit_file.h"
#include "units.h"

namespace orvpc {

namespace {

constexpr uint32_t FSM_HEADER_SIZE = 28, FSM_UNIT_SIZE = 20;
constexpr int BLOCK_NAME_WIDTH = 35;

// What the formats write differently, by fsm_format.
struct fsm_layout {
  const char* module;
  uint32_t capacity;          // of the .fsm
  const char* unit_file_ext;  // of the unit file names
  const char* routine_at;     // format of a routine record's offset
  const char* objects_heading;
  const char* segments_heading;
  // Decides the block record's length: 26 bytes with the section base, 22 without.
  bool section_base_in_blocks;
  uint32_t code;  // section of the entry code
};
// Indexed by the value of fsm_format, so the rows must keep the order of that enum.
constexpr fsm_layout layouts[] = {
    {"LINK_PE", 0x400000, ".FPW", " at %06x: ",
     "    Objects table:\n\n  #  Name:       Base:     Size:\n",
     "\n    Segments table:\n\nBase:        Size: Name:\n", true, pe::CODE},
    {"LINK_LX", 0x200000, ".FPO", " at %04x: ", "    Objects table:\n\n  #  Base:     Size:\n",
     "\n    Segments table:\n\nBase:     Size:   Name:\n", false, lx::CODE},
};

using map_text::put_string;
using map_text::text_out;
using map_text::with_extension;

// Follows the PREV links from the initialisation routine's fixed record until a zero link. A walk
// with more steps than the image has bytes must be looping, and each record is range-checked
// before it is read.
void list_routines(text_out& map, const Image& img, const fsm_layout& layout) {
  uint32_t steps = 0;
  for (uint32_t r = hdr::INIT_ROUTINE; r; r = img.u32(r + pd::PREV)) {
    ORVPC_ASSERT(layout.module, ++steps <= img.top() && img.in_range(r, pd::SIZE));
    const uint32_t id = img.u32(r + pd::IDENT);
    if (id)
      map.printf("Proc %19s", ident_name(img, id).c_str());
    else
      map.printf("Proc     --Unnamed--    ");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format comes from the layout table, out of reach of the compiler's check, so any new one
    // must take exactly one unsigned argument.
    map.printf(layout.routine_at, r);
#pragma GCC diagnostic pop
    const uint32_t table = img.u32(r + pd::LINES);
    if (!table) {
      map.printf("no line tab present\n");
      continue;
    }
    const uint32_t count = img.u32(table);
    ORVPC_ASSERT(layout.module, img.in_range(table + 4, count * ln::SIZE));
    map.printf("%d lines\n", static_cast<int>(count));
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t l = table + 4 + k * ln::SIZE;
      // Prints the code offset, the raw offset of the source-file record and the line. Records of
      // every kind are listed, while the error-position table leaves out kinds above 2.
      map.printf("\t\t%04x at %04d #%d\n", img.u32(l + ln::CODE), img.u32(l + ln::FILE),
                 static_cast<int>(img.u32(l + ln::LINE)));
    }
  }
}

// Units and routines with their line tables; fills the .fsm unit table.
void list_units(text_out& map, std::vector<uint8_t>& fsm, const std::vector<linked_unit>& order,
                const fsm_layout& layout) {
  map.printf("\n    Units list:\n\n");
  for (size_t i = 0; i < order.size(); ++i) {
    const Image& img = *order[i].image;
    const unit_record* u = order[i].unit;
    map.printf("%10s: at %s\n", u->uname.c_str(), u->source_name.c_str());
    // Entries are written in place, so the table must already have its full size; the strings
    // collect behind it. Unit 2's entry starts at 28 + 2 * 20 = 68, and its last 8 bytes stay
    // zero.
    const uint32_t entry = FSM_HEADER_SIZE + static_cast<uint32_t>(i) * FSM_UNIT_SIZE;
    set32(fsm, entry, put_string(fsm, u->uname));
    set32(fsm, entry + 4, put_string(fsm, with_extension(u->source_name, ".PAS", true)));
    set32(fsm, entry + 8,
          put_string(fsm, with_extension(u->source_name, layout.unit_file_ext, false)));
    uint32_t steps = 0;
    for (uint32_t s = img.u32(hdr::SOURCE_FILES); s; s = img.u32(s + srcfile_rec::NEXT)) {
      ORVPC_ASSERT(layout.module, ++steps <= img.top());
      map.printf("\t\t%s\n", source_file_name(img, s).c_str());
    }
    map.printf("Procs list:\n\n");
    list_routines(map, img, layout);
    map.printf("\n");
  }
}

}  // namespace

// The size appears in decimal and again in hex. A plain block ends after the numbers, without a
// name.
void map_block_line(text_out& map, const placed_block& p, const std::vector<linked_unit>& units,
                    const char* module) {
  const uint32_t size = p.block_image->u32(p.block + cb::SIZE);
  map.printf("%08x  %7d. (%05x) ", p.address, static_cast<int>(size), size);
  if (p.image) {
    const linked_unit* owner = unit_of_image(units, p.image);
    ORVPC_ASSERT(module, owner != nullptr);
    const std::string name = placed_block_name(p, owner->unit->uname);
    map.printf("%s", name.c_str());
    // A 12-character name gets 23 blanks; one of 35 or more gets none, which also keeps the width
    // from going negative.
    if (name.size() < BLOCK_NAME_WIDTH)
      map.printf("%*s", BLOCK_NAME_WIDTH - static_cast<int>(name.size()), "");
  }
  map.printf("\n");
}

std::FILE* open_map_file(unit_record* program, const std::string& name) {
  std::FILE* f = host::open_file(name, "wb");
  if (!f) unit_error(program, "error writing file %s", name.c_str());
  return f;
}

bool close_map_file(unit_record* program, const std::string& name, std::FILE* f,
                    const text_out& map) {
  const std::string& text = map.text();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed even after a short write. Buffered output may
  // fail only at this point, so its result counts too.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) unit_error(program, "error writing file %s", name.c_str());
  return ok;
}

// The map file is opened before anything is built, so an unwritable one ends the job early. It is
// finished before the .fsm is checked and written, so a map can remain when the .fsm fails.
bool write_fsm_and_map(link_state& l, fsm_format format, const std::vector<map_object>& objects,
                       bool with_map) {
  const fsm_layout& layout = layouts[static_cast<int>(format)];
  const std::string map_name = make_output_name("", l.program->uname + ".map");
  const std::string fsm_name = l.program->uname + ".fsm";
  std::FILE* map_file = nullptr;
  if (with_map) {
    map_file = open_map_file(l.program, map_name);
    if (!map_file) return false;
  }
  // The text is built even without a map file, because the same passes fill the .fsm; it is then
  // dropped.
  text_out map;
  std::vector<uint8_t> fsm(FSM_HEADER_SIZE, 0);

  map.printf("Map of module %s\n\n", l.output_name.c_str());
  map.printf("%s", layout.objects_heading);
  uint64_t total = 0;
  for (const map_object& o : objects) {
    map.printf("%3d  ", static_cast<int>(o.number));
    // A null name leaves the column out, in step with a heading that has no Name column.
    if (o.name) map.printf("%-8s    ", o.name);
    map.printf("%08X  ", o.base);
    map.printf("%d\n", static_cast<int>(o.used));
    total += o.used;
  }

  // Program first.
  std::vector<linked_unit> order(l.units.rbegin(), l.units.rend());
  // Reserves the unit table before list_units appends strings: with three units they start at 28 +
  // 60 = 88.
  fsm.resize(FSM_HEADER_SIZE + order.size() * FSM_UNIT_SIZE, 0);
  list_units(map, fsm, order, layout);

  // Sorts the link's own table, so find on l.placed no longer matches the link slots after this.
  placed_blocks_sort(l.placed.entries());
  const uint32_t block_table = static_cast<uint32_t>(fsm.size());
  map.printf("%s", layout.segments_heading);
  for (const placed_block& p : l.placed.entries()) {
    // Looks up the image that holds the block record, which plain blocks have as well; their
    // owning image is null.
    const linked_unit* unit = unit_of_image(order, p.block_image);
    ORVPC_ASSERT(layout.module, unit != nullptr);
    map_block_line(map, p, order, layout.module);
    push16(fsm, p.section);
    // The section number is used directly as an index, so with this layout the caller must pass
    // the objects in section order.
    if (layout.section_base_in_blocks) push32(fsm, objects[p.section].base);
    push32(fsm, p.address);
    push32(fsm, p.block_image->u32(p.block + cb::SIZE));
    // The pointer difference is the unit's index and is valid because the lookup searched this
    // same vector. The program, placed first, is unit 0.
    push32(fsm, static_cast<uint32_t>(unit - order.data()));
    push32(fsm, p.block);
    push32(fsm, p.routine);
  }
  map.printf("\ntotal size: %d bytes\n", static_cast<int>(total));

  // The header is filled last, once the strings have fixed the block table's offset.
  set32(fsm, 0, static_cast<uint32_t>(order.size()));
  set32(fsm, 4, block_table);
  set32(fsm, 8, static_cast<uint32_t>(l.placed.size()));
  set32(fsm, 12, layout.code);
  set32(fsm, 16, l.entry_offset);
  set32(fsm, 20, l.entry_after_calls);
  set32(fsm, 24, l.entry_end);

  if (map_file && !close_map_file(l.program, map_name, map_file, map)) return false;
  // A file of exactly the capacity still passes: 4096 KB for PE, 2048 KB for LX.
  if (fsm.size() > layout.capacity) {
    unit_error(l.program, "maximum size %dKB of %s exceeded",
               static_cast<int>(layout.capacity / 1024), fsm_name.c_str());
    return false;
  }
  fil_tab_entry* f = fil_tab_open(nullptr, fsm_name);
  const bool written = write_file_entry(f, fsm);
  // Released on both outcomes, before any error is reported, so a failed write leaves no reference
  // held.
  release_file_entry(f);
  if (!written) {
    unit_error(l.program, "error writing file %s", fsm_name.c_str());
    return false;
  }
  return true;
}

}  // namespace orvpc
