// Local time of day. SOURCE_DATE_EPOCH (seconds since 1970, UTC) replaces
// the real clock when set, so that time-dependent output is reproducible.
#pragma once

namespace vurn {

struct ClockParts {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

ClockParts GetClockParts();

}  // namespace vurn
