// The driver's OS/2 entry: make the program, then link it when make
// recorded no error.
#include "driver/link_entry.h"
#include "driver/make_entry.h"
#include "lx_link.h"

namespace orvpc {

void link_lx(unit_record* primary) {
  if (make_entry(make_op::make_unit, nullptr, 0) > 2 || !primary) return;
  lx_link_program(primary);
}

}  // namespace orvpc
