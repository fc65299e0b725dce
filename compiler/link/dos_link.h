// MS-DOS extender image (target 1): the stub, the 44-byte "Adam" header,
// one flat image of code and initialised data, and the relocation table;
// with MAP a map file, with DEBUG or -ide a .SYM symbol file.
#pragma once

namespace orvpc {

struct unit_record;

// Links the program whose unit images make has loaded (nothing is read
// from unit files): the stub named by dos_stub along the unit path, then
// the image, written as <unit name>.EXE in the output path. Errors are
// messages of the program's unit. Returns 1 when the executable was
// written, else 0.
int dos_link_program(unit_record* program);

}  // namespace orvpc
