// Emulator and memory-transfer directives of the action phase (opcodes 72 to 80): copies
// between the output image and emulated memory, labels from memory, the key script, disk
// images and the run directive that passes registers through the $ZX.R.* labels.
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

struct Machine;

// The machine of the assembler; built on first use by the directives that need it.
Machine& ZxMachine();
bool MachineInitialised();
// Builds the machine when it is not built yet, with the ROM members read through the
// archive-aware routines. A missing ROM ends the program with "File Not Found: ".
void EnsureMachine();
// Archive members (or files) of the 48 BASIC, 128 BASIC and TR-DOS ROM images.
inline std::string_view RomMemberNames[3] = {"48.rom", "128.rom", "trA.rom"};

// Start-up defaults of the register file (frame budget, no break, page 0x10) and the
// paging tables; called before the $ZX.R.* labels are defined.
void SetEmulatorDefaults();
// Per-pass reset: the key-script text is emptied.
void ResetEmulatorPassState();
// Frees the machine's pages at program end.
void FinishEmulator();

// How a run is stopped from outside: the console key test and the discarding of the keys
// read after the run. frame_limit (0 = none) ends a run after that many frames as if a
// key had been pressed; tests and tools use it as a time limit.
struct RunControl {
  bool (*key_pressed)() = nullptr;
  void (*discard_keys)() = nullptr;
  std::uint32_t frame_limit = 0;
};
inline RunControl EmulatorRunControl;

// Largest number of bytes that opcodes 72 and 73 copy (the 64 KB address space).
inline constexpr std::int64_t kMaxTransfer = 0x10000;
// Bytes of the value that opcodes 74 to 77 transfer at most.
inline constexpr std::int64_t kMaxValueBytes = 4;

// 72: d bytes of emulated memory from a (page b) into the image at c.
void CopyZxToImage(Real a, Real b, Real c, Real d);
// 73: d bytes of the image from a into emulated memory at b (page c).
void CopyImageToZx(Real a, Real b, Real c, Real d);
// 74: the d + 1 low bytes of c into emulated memory at a (page b), lowest first.
void PokeZxValue(Real a, Real b, Real c, Real d);
// 75: the c + 1 low bytes of b into the image at a, lowest first.
void PokeImageValue(Real a, Real b, Real c);
// 76: label name := d bytes of emulated memory at b (page c), little-endian, signed 32 bits.
void LabelFromZx(std::string_view name, Real b, Real c, Real d);
// 77: label name := c bytes of the image at b, little-endian.
void LabelFromImage(std::string_view name, Real b, Real c);
// 78: runs the emulator; with a = 0 also in a pass with changed labels or errors.
void RunEmulator(Real a);
// 79: "###" empties the key script, any other text is appended to it.
void KeyScriptDirective(std::string_view text);
// 80: the file named file_name into drive b (0 to 3).
void LoadDiskDirective(std::string_view file_name, Real b);

// Action-phase entry for opcodes 72 to 80: a to d are the element's operand bytes, line
// the prepared line (source of the quoted strings). False for any other opcode.
bool EmulatorAction(std::uint8_t op, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                    std::uint8_t d, const Str255& line);

}  // namespace vurn
