// emu_bench: runs a long Z80 workload (block copies, arithmetic, calls,
// indexed operations) on the 128K machine and prints emulated T-states per
// second of host time.
//   emu_bench [FRAMES]    (default 20000 frames of 71680 T-states)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulator/machine.h"

namespace {

// Loaded at 0x8000.
constexpr uint8_t kWorkload[] = {
    0x31, 0x00, 0xC0,        // LD SP,0xC000
    0x21, 0x00, 0x90,        // outer: LD HL,0x9000
    0x11, 0x00, 0xA0,        // LD DE,0xA000
    0x01, 0x00, 0x01,        // LD BC,0x0100
    0xED, 0xB0,              // LDIR
    0x06, 0x00,              // LD B,0
    0x7E,                    // inner: LD A,(HL)
    0x80,                    // ADD A,B
    0xEE, 0x5A,              // XOR 0x5A
    0x12,                    // LD (DE),A
    0x23,                    // INC HL
    0x13,                    // INC DE
    0xCD, 0x2B, 0x80,        // CALL sub
    0x10, 0xF4,              // DJNZ inner
    0xDD, 0x21, 0x00, 0x90,  // LD IX,0x9000
    0xDD, 0x7E, 0x05,        // LD A,(IX+5)
    0xDD, 0xCB, 0x06, 0x06,  // RLC (IX+6)
    0xC3, 0x03, 0x80,        // JP outer
    0x00,                    //
    0xC5,                    // sub: PUSH BC
    0x4F,                    // LD C,A
    0xCB, 0x39,              // SRL C
    0x89,                    // ADC A,C
    0xC1,                    // POP BC
    0xC9,                    // RET
};

}  // namespace

int main(int argc, char** argv) {
  long frames = 20000;
  if (argc > 2 || (argc == 2 && (frames = std::strtol(argv[1], nullptr, 10)) <= 0)) {
    std::fprintf(stderr, "usage: emu_bench [FRAMES]\n");
    return 2;
  }
  auto m = std::make_unique<vurn::Machine>();
  vurn::InitMachine(*m, vurn::RomImages{});
  for (size_t k = 0; k < sizeof kWorkload; ++k) vurn::PokeZx(*m, static_cast<uint16_t>(0x8000 + k), kWorkload[k]);
  m->z.pc = 0x8000;

  auto start = std::chrono::steady_clock::now();
  for (long f = 0; f < frames; ++f) vurn::RunFrame(*m);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  double t = static_cast<double>(m->z.total);
  std::printf("%llu T-states in %.3f s: %.0f T-states/s (%.1f times a 3.5 MHz Z80)\n",
              static_cast<unsigned long long>(m->z.total), seconds, t / seconds, t / seconds / 3.5e6);
  return 0;
}
