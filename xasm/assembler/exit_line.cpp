/*
 * Prints one line of a text file, picked by the clock, and then runs the registered cleanup
 * functions in the order they were added.
 */
#include "exit_line.h"

#include <vector>

namespace vurn {

namespace {

std::vector<void (*)()>& Cleanups() {
  static std::vector<void (*)()> cleanups;
  return cleanups;
}

}  // namespace

uint16_t ExitLineNumber(const ClockParts& clock) {
  return static_cast<uint16_t>((clock.hour * 3) ^ clock.minute ^ clock.second);
}

std::string SelectExitLine(std::string_view text, uint16_t n) {
  text = text.substr(0, text.find('\0'));
  if (text.size() >= kExitTextSize) {
    text = text.substr(0, kExitTextSize - 1);
  }
  std::vector<size_t> line_starts;  // positions just past each line feed
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      line_starts.push_back(i + 1);
    }
  }
  // Skipping wraps to the start of the text without counting, so n lines
  // land past line feed number ((n - 1) mod count) + 1.
  size_t pos = 0;
  // With two line feeds in the text, n = 1 and n = 2 take the second and third lines, n = 3 the
  // second again, and n = 0 the first.
  if (n > 0 && !line_starts.empty()) {
    pos = line_starts[(n - 1u) % line_starts.size()];
  }
  // A start at the very end of the text, after a final line feed, falls back to the first line.
  if (pos >= text.size()) {
    pos = 0;
  }
  size_t end = text.find('\r', pos);
  return std::string(text.substr(pos, end == std::string_view::npos ? end : end - pos));
}

void PrintExitLine(Console& console, Archive& archive, const ClockParts& clock) {
  std::vector<uint8_t> data;
  std::string error;
  std::string text;
  // When the file cannot be read, text stays empty and a blank line is printed.
  if (ReadMemberOrFile("fun.txt", data, error, archive)) {
    text.assign(data.begin(), data.end());
  }
  console.SetColour(7);
  console.LineEnd();
  console.Write(SelectExitLine(text, ExitLineNumber(clock)));
  console.LineEnd();
  console.LineEnd();
  console.Flush();
}

void AddExitCleanup(void (*cleanup)()) { Cleanups().push_back(cleanup); }

void ExitFortune() {
  PrintExitLine(StdConsole(), ProgramArchive(), GetClockParts());
  for (void (*cleanup)() : Cleanups()) {
    cleanup();
  }
}

}  // namespace vurn
