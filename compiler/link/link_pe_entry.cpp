// The driver's Win32 entry: make the program, then link it when make
// recorded no error.
#include "driver/link_entry.h"
#include "driver/make_entry.h"
#include "pe_link.h"

namespace orvpc {

void link_pe(unit_record* primary) {
  if (make_entry(make_op::make_unit, nullptr, 0) > 2) return;
  pe_link_program(primary);
}

}  // namespace orvpc
