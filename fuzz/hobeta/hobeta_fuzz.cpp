// Hobeta file: the input is in.hob, included by a fixed source.
#include "vurn_target.h"

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::VurnTarget({{"source.asm", FUZZ_DIR "/hobeta/source.asm"}});
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("in.hob", data, size);
    return fuzz::RunVurn("/ro/source.asm", "/ro/z80.cmd");
  };
  return fuzz::Main(argc, argv, t);
}
