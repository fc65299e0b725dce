// Line assembly: normalising, statements, labels, macro calls, matching and the action phase
// of the accepted command record with the emission of its encoding.
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

inline std::uint32_t PassNumber = 0;
inline std::uint32_t LastLineAddress = 0xFFFFFFFFu;

// Shows progress: text, pass, page * 65536 + address, first and second counter.
using ProgressFn = void (*)(std::string_view text, std::uint32_t pass, std::uint32_t address,
                            std::uint32_t first, std::uint32_t second);
inline ProgressFn ProgressHook = nullptr;

// Argument slots of the macro call being expanded; saved and restored around every line.
// Every write goes through WritableMacroParamSlots, which saves them for the line being
// assembled on its first write, so that lines that write none copy nothing.
inline constexpr std::size_t kMacroParamSlots = 11;
inline char MacroParamSlots[kMacroParamSlots][256];
void SaveMacroParamSlotsForWrite();

// Services of the macro module. Without them no line is a macro call, and a line that would
// open a macro definition is reported as unknown.
struct MacroServices {
  // Index of the macro whose name pattern matches the line, or of a free record.
  std::uint32_t (*find)(std::string_view line) = nullptr;
  bool (*is_free)(std::uint32_t index) = nullptr;
  void (*expand)(std::uint32_t index) = nullptr;
  // A line beginning with "." that names no command: opens a definition or a repeat block.
  // written is the line as written, without its label.
  void (*open_definition)(const Str255& line, const Str255& written) = nullptr;
  // Lines while a definition is open.
  void (*collect)(const Str255& line) = nullptr;
  // Per-pass reset of the expansion state (unique counter and the like).
  void (*init_pass)() = nullptr;
};
inline MacroServices Macros;

// Operands of an action-phase element, for opcodes served outside the line assembler.
struct ActionOperands {
  std::uint8_t op, a, b, c, d;
  const Str255* line;      // the prepared line
  std::uint32_t* length;   // bytes of the record so far
};
// Opcodes that neither the line assembler nor the file outputs serve (the emulator's) go here
// when set.
inline void (*ForeignOpcodeHook)(const ActionOperands& operands) = nullptr;

// Deepest nesting of includes and statement splits of one line.
inline constexpr unsigned kMaxLineNesting = 64;

void AssembleLine(std::string_view text);
// A line read from a source file: a line with control bytes (a binary file) is reported as
// an error and counted, not assembled.
void AssembleSourceLine(const Str255& text);


}  // namespace vurn
