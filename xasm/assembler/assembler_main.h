// Main flow of the assembler: tables, system variables, the pass loop and the final report.
#pragma once

#include <cstdint>
#include <string_view>

#include "vurn_types.h"

namespace vurn {

inline Str255 SourceName;
inline std::uint32_t StablePasses = 0;
inline std::uint32_t StopRequest = 0;

// Passes run at most when $VURN.PASS.MAX is 0 or larger than this.
inline constexpr std::uint32_t kPassLimit = 100;

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitAssemblyError = 1;

// Assembles the source named by argument 1 with the command file of argument 2 (or the
// LOADCMD program); the banner and the usage text are printed before. Returns the exit code:
// 0 after "Well Done", 1 when the assembly ended with an error.
int AssemblerMain();

// Start-up of the tables and the system variables (before the first pass).
void InitAssembler();
// Per-pass reset.
void InitPass();
// One pass over the source; ends early on a key press or the stop bit.
void RunPass();
// Stop test after a pass; true when the loop ends.
bool PassLoopEnds();
// Prints the address, the pass count and "Well Done" or the first error; the exit code.
int FinalReport();

void ShowProgress(std::string_view text, std::uint32_t pass, std::uint32_t address, std::uint32_t first,
                  std::uint32_t second);

}  // namespace vurn
