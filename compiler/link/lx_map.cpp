// Map and symbol files of an LX link (link_map.h): the objects table gives
// numbers and bases, a .fsm block its object and address; unit files are
// ".FPO".
#include "link_map.h"
#include "lx_internal.h"

namespace orvpc {

namespace {
constexpr fsm_layout lx_fsm = {
    "LINK_LX",
    0x200000,
    ".FPO",
    " at %04x: ",
    "    Objects table:\n\n  #  Base:     Size:\n",
    "\n    Segments table:\n\nBase:     Size:   Name:\n",
    false,
    lx::CODE,
};
}  // namespace

bool lx_linker::write_fsm_and_map(bool with_map) {
  std::vector<map_object> rows;
  for (const lx_object& o : objects) rows.push_back({o.number, nullptr, o.base, o.used});
  return orvpc::write_fsm_and_map(*this, lx_fsm, rows, with_map);
}

}  // namespace orvpc
