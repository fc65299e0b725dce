// Command-instructions file: the input is in.cmd, compiled and then used to
// assemble a fixed source.
#include "vurn_target.h"

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::VurnTarget({{"source.asm", FUZZ_DIR "/command_file/source.asm"}});
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("in.cmd", data, size);
    return fuzz::RunVurn("/ro/source.asm", "in.cmd");
  };
  return fuzz::Main(argc, argv, t);
}
