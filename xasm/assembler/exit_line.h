// The line printed when the program ends, chosen by the time of day from
// the archive member "fun.txt".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive.h"
#include "host/clock.h"
#include "host/console.h"

namespace vurn {

inline constexpr size_t kExitTextSize = 65536;

// (hour * 3) XOR minute XOR second, as a 16-bit value.
uint16_t ExitLineNumber(const ClockParts& clock);

// The line after skipping `n` lines of `text`; the count wraps to the start
// of the text, and a text without a line feed gives its first line.
std::string SelectExitLine(std::string_view text, uint16_t n);

// Reads "fun.txt" through the archive-aware routines and prints the line.
void PrintExitLine(Console& console, Archive& archive, const ClockParts& clock);

// Routines that release what the program holds (list file, emulator pages);
// run after the exit line, in the order they were added.
void AddExitCleanup(void (*cleanup)());

// The exit procedure: the exit line on the console, then the cleanups.
void ExitFortune();

}  // namespace vurn
