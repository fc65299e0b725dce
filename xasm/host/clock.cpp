/*
 * Splits a time into local clock fields, taking whole seconds from the environment when a valid
 * override exists and from the system clock otherwise. An override leaves the zero-initialised
 * nanoseconds alone, so hundredths are then 0.
 */
#include "host/clock.h"

#include <cstdlib>
#include <ctime>

namespace vurn {

namespace {

// SOURCE_DATE_EPOCH when it holds only decimal digits.
bool EpochOverride(time_t& seconds) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') {
    return false;
  }
  long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Checked before multiplying, so value cannot pass 10,000,000,000,009 and overflow.
    if (*p < '0' || *p > '9' || value > 1'000'000'000'000LL) {
      return false;
    }
    value = value * 10 + (*p - '0');
  }
  seconds = static_cast<time_t>(value);
  return true;
}

}  // namespace

ClockParts GetClockParts() {
  timespec now{};
  if (!EpochOverride(now.tv_sec)) {
    clock_gettime(CLOCK_REALTIME, &now);
  }
  tm local{};
  localtime_r(&now.tv_sec, &local);
  ClockParts parts;
  parts.hour = local.tm_hour;
  parts.minute = local.tm_min;
  parts.second = local.tm_sec;
  parts.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return parts;
}

}  // namespace vurn
