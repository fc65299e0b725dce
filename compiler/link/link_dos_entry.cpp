// The driver's MS-DOS entry: make the program, then link it when make
// recorded no error.
#include "dos_link.h"
#include "driver/link_entry.h"
#include "driver/make_entry.h"

namespace orvpc {

void link_dos(unit_record* primary) {
  if (make_entry(make_op::make_unit, nullptr, 0) > 2 || !primary) return;
  dos_link_program(primary);
}

}  // namespace orvpc
