// TR-DOS image: the input is the start of in.trd (catalogue, system sector
// and the first files), padded with zero bytes to a whole 640 KB image.
#include <vector>

#include "vurn_target.h"

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::VurnTarget({{"source.asm", FUZZ_DIR "/trd_image/source.asm"}});
  t.run = [](const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(655360, 0);
    std::copy(data, data + std::min(size, image.size()), image.begin());
    fuzz::WriteFile("in.trd", image.data(), image.size());
    return fuzz::RunVurn("/ro/source.asm", "/ro/z80.cmd");
  };
  return fuzz::Main(argc, argv, t);
}
