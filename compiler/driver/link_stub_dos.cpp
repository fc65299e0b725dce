// Stand-in for the MS-DOS linker until it lands: makes the program first,
// as the linker does, and then reports that linking is not available.
#include "driver/link_entry.h"
#include "driver/link_stub.h"

namespace orvpc {

void link_dos(unit_record*) { link_not_available("MS-DOS"); }

}  // namespace orvpc
