// Win32 PE linker (targets 7 WIN32:CON, 8 WIN32:GUI, 9 WIN32:DLL).
#pragma once

namespace orvpc {

struct unit_record;

// Links the program whose unit images make has loaded (nothing is read
// from unit files): the stub named by w32_stub along the unit path, then
// the PE image, written as <unit name>.exe or .dll in the output path.
// Errors are messages of the program's unit. Returns 0.
int pe_link_program(unit_record* program);

}  // namespace orvpc
