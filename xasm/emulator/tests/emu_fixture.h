// A machine with small synthetic ROM images whose first bytes tell them apart.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "emulator/machine.h"

namespace vurn::test {

inline std::vector<uint8_t> SyntheticRom(uint8_t tag) {
  std::vector<uint8_t> rom(kZxPageSize, 0);
  rom[0] = 'R', rom[1] = tag, rom[0x3FFF] = tag;
  return rom;
}

class EmuMachine : public ::testing::Test {
 protected:
  EmuMachine() : rom48_(SyntheticRom('4')), rom128_(SyntheticRom('1')), trdos_(SyntheticRom('T')) {
    InitMachine(m, RomImages{rom48_, rom128_, trdos_});
  }

  // Writes bytes through the read mapping of the selected page.
  void Put(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) PokeZx(m, address++, b);
  }

  // Runs frames until the break address is reached; false after maxFrames.
  bool RunToBreak(uint32_t breakAddress, int maxFrames = 10) {
    m.z.breakAddress = breakAddress;
    for (int i = 0; i < maxFrames; ++i)
      if (RunFrame(m) == 1) return true;
    return false;
  }

  Machine m;
  std::vector<uint8_t> rom48_, rom128_, trdos_;
};

}  // namespace vurn::test
