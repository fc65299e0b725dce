// Map file (.map, text with CR LF line ends) and symbol file (.fsm) of a PE
// or LX link, both from the sorted placed-block table and the linked units.
//
// .fsm:  header (28 bytes)  u32 units, u32 block table offset, u32 blocks,
//                           u32 code section, u32 entry start, u32 after the
//                           calls, u32 entry end
//        units (20 bytes)   u32 name, u32 source name, u32 unit file name, 0, 0
//        strings            per unit: name, source (".PAS"), unit file
//        blocks             u16 section, [u32 section base,] u32 address,
//                           u32 size, u32 unit index, u32 code_block,
//                           u32 routine
#pragma once

#include <cstdint>
#include <vector>

#include "link_skeleton.h"
#include "map_text.h"

namespace orvpc {

enum class fsm_format { pe, lx };

// A row of the objects table: sections by index.
struct map_object {
  uint32_t number;
  const char* name;  // null: no name column
  uint32_t base;
  uint32_t used;
};

// The .fsm, and with `with_map` the map file first; false after a reported
// failure.
bool write_fsm_and_map(link_state& l, fsm_format format,
                       const std::vector<map_object>& objects, bool with_map);

// A placed block's line of the segments table.
void map_block_line(map_text::text_out& map, const placed_block& p,
                    const std::vector<linked_unit>& units, const char* module);

// The map file, opened for writing; null after a reported failure.
std::FILE* open_map_file(unit_record* program, const std::string& name);
// Writes the text and closes the file; false after a reported failure.
bool close_map_file(unit_record* program, const std::string& name, std::FILE* f,
                    const map_text::text_out& map);

}  // namespace orvpc
