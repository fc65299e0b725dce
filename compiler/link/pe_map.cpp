// Map and symbol files of a PE link (link_map.h): the objects table names
// the sections, and each .fsm block carries its section's RVA; unit files
// are ".FPW".
#include "link_map.h"
#include "pe_internal.h"

namespace orvpc {

namespace {
constexpr fsm_layout pe_fsm = {
    "LINK_PE",
    0x400000,
    ".FPW",
    " at %06x: ",
    "    Objects table:\n\n  #  Name:       Base:     Size:\n",
    "\n    Segments table:\n\nBase:        Size: Name:\n",
    true,
    pe::CODE,
};
}  // namespace

bool pe_linker::write_fsm_and_map(bool with_map) {
  std::vector<map_object> rows;
  for (const pe_section& s : sections) rows.push_back({s.index + 1, s.name.c_str(), s.rva, s.used});
  return orvpc::write_fsm_and_map(*this, pe_fsm, rows, with_map);
}

}  // namespace orvpc
