// Map and symbol files of a PE link (link_map.h): the objects table names
// the sections, and each .fsm block carries its section's RVA; unit files
// are ".FPW".
#include "link_map.h"
#include "pe_internal.h"

namespace orvpc {

bool pe_linker::write_fsm_and_map(bool with_map) {
  std::vector<map_object> rows;
  for (const pe_section& s : sections) rows.push_back({s.index + 1, s.name.c_str(), s.rva, s.used});
  return orvpc::write_fsm_and_map(*this, fsm_format::pe, rows, with_map);
}

}  // namespace orvpc
