// Map and symbol files of an LX link (link_map.h): the objects table gives
// numbers and bases, a .fsm block its object and address; unit files are
// ".FPO".
#include "link_map.h"
#include "lx_internal.h"

namespace orvpc {

bool lx_linker::write_fsm_and_map(bool with_map) {
  std::vector<map_object> rows;
  for (const lx_object& o : objects) rows.push_back({o.number, nullptr, o.base, o.used});
  return orvpc::write_fsm_and_map(*this, fsm_format::lx, rows, with_map);
}

}  // namespace orvpc
