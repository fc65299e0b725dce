// Command-line arguments of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vurn {

inline constexpr size_t kMaxArgumentLength = 255;

// Splits a command line: blanks and tabs separate arguments, a double quote
// starts a part that runs to the next double quote (two double quotes in a
// row inside it give one), and each argument keeps at most 255 characters.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Stores the process arguments (already split by the system).
void SetProgramArguments(int argc, const char* const* argv);
void SetProgramArguments(std::vector<std::string> arguments);

// Argument n; 0 is the program's own path. Missing arguments are empty.
std::string CommandLineArgument(size_t n);

}  // namespace vurn
