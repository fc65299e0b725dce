/*
 * Splits a command line or takes arguments already split, and keeps one list of them for the whole
 * program. Both ways cut an argument to kMaxArgumentLength, and CommandLineArgument hands out
 * copies.
 */
#include "command_line.h"

namespace vurn {

namespace {

std::vector<std::string>& Arguments() {
  // Built on first use, so it does not depend on the order in which static objects start.
  static std::vector<std::string> arguments;
  return arguments;
}

// Characters beyond the limit are dropped, but the argument is still read to its end.
void Append(std::string& argument, char c) {
  if (argument.size() < kMaxArgumentLength) {
    argument += c;
  }
}

}  // namespace

// Quotes may begin inside an argument: a"b c"d gives the single argument ab cd, and "" alone gives
// an empty one.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> result;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
  for (;;) {
    while (i < n && blank(i)) {
      ++i;
    }
    if (i >= n) {
      break;
    }
    std::string argument;
    while (i < n && !blank(i)) {
      if (line[i] != '"') {
        Append(argument, line[i++]);
        continue;
      }
      // Without a closing quote the part runs to the end of the line.
      for (++i; i < n; ++i) {
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            Append(argument, '"');
            ++i;
            continue;
          }
          break;
        }
        Append(argument, line[i]);
      }
      if (i < n) {
        ++i;  // closing quote
      }
    }
    result.push_back(std::move(argument));
  }
  return result;
}

void SetProgramArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }
  SetProgramArguments(std::move(arguments));
}

void SetProgramArguments(std::vector<std::string> arguments) {
  for (std::string& a : arguments) {
    if (a.size() > kMaxArgumentLength) {
      a.resize(kMaxArgumentLength);
    }
  }
  Arguments() = std::move(arguments);
}

std::string CommandLineArgument(size_t n) {
  const std::vector<std::string>& arguments = Arguments();
  return n < arguments.size() ? arguments[n] : std::string();
}

}  // namespace vurn
