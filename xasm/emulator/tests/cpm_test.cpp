// The CP/M runner behind cpm_run: console output, warm boot, limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/cpm.h"

namespace vurn {
namespace {

// Runs small Z80 programs through RunCpm and checks how each run ends, what it prints and what its
// counters show. Append is the output callback. RunCpm hands it back the address of the test's
// string as context, and the pieces of output join up there for the final comparison.
void Append(void* context, const char* text, size_t size) { static_cast<std::string*>(context)->append(text, size); }

struct CpmCase {
  const char* what;
  std::vector<uint8_t> program;
  CpmLimits limits;
  CpmEnd end;
  std::string output;
};

TEST(vurn_emu_cpm, RunsProgramsToWarmBootOrLimit) {
  // The first program starts at 0x100, so LD DE,0x0110 points 16 bytes in, at 'H'. Function 9
  // prints up to '$', then function 2 prints 0x21, '!'.
  const CpmCase cases[] = {
      {"functions 9 and 2, then RET",
       {0x11, 0x10, 0x01, 0x0E, 0x09, 0xCD, 0x05, 0x00, 0x1E, 0x21, 0x0E, 0x02, 0xCD, 0x05, 0x00, 0xC9, 'H', 'I',
        '$'},
       {100000, 0}, CpmEnd::kWarmBoot, "HI!"},
      {"stack from the BDOS address at 6, JP 0",
       {0x2A, 0x06, 0x00, 0xF9, 0x1E, 'K', 0x0E, 0x02, 0xCD, 0x05, 0x00, 0xC3, 0x00, 0x00},
       {100000, 0}, CpmEnd::kWarmBoot, "K"},
      {"function 0 ends the run", {0x0E, 0x00, 0xCD, 0x05, 0x00, 0x18, 0xFE}, {100000, 0}, CpmEnd::kWarmBoot, ""},
      {"an endless loop stops at the T-state limit", {0x18, 0xFE}, {1000000, 0}, CpmEnd::kLimit, ""},
      {"or at the frame limit", {0x18, 0xFE}, {0, 3}, CpmEnd::kLimit, ""},
      {"the program's own OUT (0) does not end it", {0xD3, 0x00, 0x18, 0xFE}, {0, 2}, CpmEnd::kLimit, ""},
  };
  for (const CpmCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    CpmResult r = RunCpm(c.program, c.limits, Append, &out);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(out, c.output);
    // The T-state count may pass its limit, but the frame count must match exactly.
    if (c.limits.maxTStates && c.end == CpmEnd::kLimit) {
      EXPECT_GE(r.tstates, c.limits.maxTStates);
    }
    if (c.limits.maxFrames) {
      EXPECT_EQ(r.frames, c.limits.maxFrames);
    }
  }
}

TEST(vurn_emu_cpm, RejectsAnImageThatReachesTheBdos) {
  std::vector<uint8_t> big(kCpmMaxImage + 1, 0);
  std::string out;
  EXPECT_EQ(RunCpm(big, CpmLimits{1000, 0}, Append, &out).end, CpmEnd::kTooLarge);
}

}  // namespace
}  // namespace vurn
