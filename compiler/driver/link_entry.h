// Linker entry points the driver calls with the primary unit: link_dos
// (target 1), link_pe (targets 6 to 9), link_lx (any other). Each makes the
// program first and links only when make recorded no error. The linkers
// provide them.
#pragma once

namespace orvpc {

struct unit_record;

void link_dos(unit_record* primary);
void link_pe(unit_record* primary);
void link_lx(unit_record* primary);

}  // namespace orvpc
