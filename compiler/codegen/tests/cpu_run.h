// Runs generated 32-bit code on the Unicorn CPU emulator: a code block, its
// constant data, globals, a stack with a frame, and stand-in run-time
// routines at fixed addresses; interrupts (INTO, INT 4, BOUND, divide
// errors) stop the run and are reported.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvpc::test {

struct CpuLayout {
  static constexpr uint32_t code = 0x100000;     // generated routine
  static constexpr uint32_t data = 0x200000;     // its constant data block
  static constexpr uint32_t globals = 0x300000;  // global variables
  static constexpr uint32_t stack_top = 0x480000;
  static constexpr uint32_t frame = 0x478000;    // EBP of the routine
  static constexpr uint32_t stubs = 0x500000;    // stand-in routines
  static constexpr uint32_t preamble = 0x50F000; // FNINIT, then JMP to the code
  static constexpr uint32_t done = 0x5FF000;     // return address that ends the run
  static constexpr uint32_t size = 0x10000;      // of each region
};

struct CpuResult {
  bool ok = false;          // ran to the return address
  int interrupt = -1;       // interrupt number that stopped it, -1 none
  std::string error;        // emulator error text
  std::array<uint32_t, 8> regs{};  // EAX .. EDI at the end
};

class Cpu {
 public:
  Cpu();
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;
  // False (with a test failure) when the emulator library is missing.
  bool available() const { return available_; }
  void write(uint32_t address, const void* bytes, size_t n);
  void read(uint32_t address, void* bytes, size_t n);
  void write32(uint32_t address, uint32_t v) { write(address, &v, 4); }
  uint32_t read32(uint32_t address) {
    uint32_t v = 0;
    read(address, &v, 4);
    return v;
  }
  // Places the code, sets the registers (ESP and EBP from the layout when
  // 0) and runs it from its start; a bounded number of instructions.
  CpuResult run(const std::vector<uint8_t>& code, std::array<uint32_t, 8> regs = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  bool available_ = false;
};

}  // namespace orvpc::test
