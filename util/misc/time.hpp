// Wall-clock time as signed Unix milliseconds, the one time stamp the system stores, and the machine's offset
// from UTC, by which crawled times are read and times are shown. Any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace tarn {

// Whole milliseconds since 1970-01-01T00:00:00 UTC, truncated; follows changes of the system clock.
// A clock before the epoch ends the process with a fatal report.
std::int64_t now_millis();

// The machine's offset from UTC in force now (not at some other instant), in seconds east of UTC, from the
// time-zone setting as it is at this call; nullopt when the system cannot tell.
std::optional<std::int32_t> local_utc_offset();

// The offset taken when the machine cannot tell its own: +08:00.
inline constexpr std::int32_t fallback_utc_offset = 8 * 3600;

}  // namespace tarn
