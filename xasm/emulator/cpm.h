// A minimal CP/M machine on the Z80 core for running instruction exercisers:
// the program at 0x100, BDOS console output at address 5, warm boot at 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vurn {

struct CpmLimits {
  uint64_t maxTStates = 0;  // 0 = no T-state limit
  uint64_t maxFrames = 0;   // 0 = no frame limit
};

enum class CpmEnd { kWarmBoot, kLimit, kTooLarge };

struct CpmResult {
  CpmEnd end = CpmEnd::kLimit;
  uint64_t tstates = 0;
  uint64_t frames = 0;
};

// Largest program image: from 0x100 up to the BDOS entry.
inline constexpr size_t kCpmMaxImage = 0xFE00 - 0x100;

// Runs the image; console output (BDOS functions 2 and 9) goes to `write`,
// called with each piece of text.
using CpmWrite = void (*)(void* context, const char* text, size_t size);
CpmResult RunCpm(std::span<const uint8_t> image, const CpmLimits& limits, CpmWrite write, void* context);

}  // namespace vurn
