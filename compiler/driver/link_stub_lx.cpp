// Stand-in for the OS/2 linker until it lands: makes the program first,
// as the linker does, and then reports that linking is not available.
#include "driver/link_entry.h"
#include "driver/link_stub.h"

namespace orvpc {

void link_lx(unit_record*) { link_not_available("OS/2 LX"); }

}  // namespace orvpc
