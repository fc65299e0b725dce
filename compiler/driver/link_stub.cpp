// Stand-ins for the MS-DOS and OS/2 linkers until they land: each makes the program first,
// as the linkers do, and then reports that linking is not available.
#include <cstdio>

#include "driver/link_entry.h"
#include "driver/make_entry.h"
#include "driver/messages.h"

namespace orvpc {

namespace {
void link_not_available(const char* kind) {
  if (make_entry(make_op::make_unit, nullptr, 0) >= 3) return;
  std::printf("orvpc: linking %s images is not available yet\n", kind);
  raise_compile_status(3);
}
}  // namespace

void link_dos(unit_record*) { link_not_available("MS-DOS"); }
void link_lx(unit_record*) { link_not_available("OS/2 LX"); }

}  // namespace orvpc
