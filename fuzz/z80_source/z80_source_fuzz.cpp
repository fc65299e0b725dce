// Z80 source: the input is in.asm, assembled with z80.cmd.
#include "vurn_target.h"

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::VurnTarget({});
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("in.asm", data, size);
    return fuzz::RunVurn("in.asm", "/ro/z80.cmd");
  };
  return fuzz::Main(argc, argv, t);
}
