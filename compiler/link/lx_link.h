// OS/2 LX linker (targets 2 OS2, 3 OS2:FS, 4 OS2:PM, 5 OS2:DLL).
#pragma once

namespace orvpc {

struct unit_record;

// Links the program whose unit images make has loaded (nothing is read
// from unit files): the stub named by os2_stub along the unit path, then
// the LX image, written as <unit name>.exe or .dll in the output path.
// Errors are messages of the program's unit. Returns 0.
int lx_link_program(unit_record* program);

}  // namespace orvpc
