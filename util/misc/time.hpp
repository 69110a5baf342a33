// Wall-clock time as signed Unix milliseconds, the one time stamp the system stores. Any thread.
#pragma once

#include <cstdint>

namespace tarn {

// Whole milliseconds since 1970-01-01T00:00:00 UTC, truncated; follows changes of the system clock.
// A clock before the epoch ends the process with a fatal report.
std::int64_t now_millis();

}  // namespace tarn
