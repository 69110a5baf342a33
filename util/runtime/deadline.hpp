// Where a wait of the runtime ends. Waits are asked for in milliseconds or coarser (a crawl pause may be
// thousands of years), while the clock counts nanoseconds in 64 bits, which run out 292 years after its
// epoch: a deadline worked out by plain addition overflows into the past and the wait ends at once. Every
// wait of the runtime takes its deadline from here, where it saturates at the clock's largest time instead.
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>
#include <type_traits>

namespace tarn {

using WaitClock = std::chrono::steady_clock;

// `now` plus `wait`, or the clock's largest time when that does not fit; `now` itself for a wait of zero or
// less. `now` is a time of the clock, so not before its epoch.
template <class Rep, class Period>
requires std::is_integral_v<Rep> && std::is_signed_v<Rep> && std::ratio_greater_equal_v<Period, std::nano>
    WaitClock::time_point deadline_after(WaitClock::time_point now, std::chrono::duration<Rep, Period> wait) {
  using Length = std::chrono::duration<std::int64_t, Period>;
  Length length = wait;
  if (length <= Length::zero()) return now;
  // The room left before the largest time, rounded down to the unit of the wait: a wait that fits this count
  // fits in nanoseconds too.
  auto room = std::chrono::duration_cast<Length>(WaitClock::time_point::max() - now);
  if (length > room) return WaitClock::time_point::max();
  return now + std::chrono::duration_cast<WaitClock::duration>(length);
}

template <class Rep, class Period>
WaitClock::time_point deadline_after(std::chrono::duration<Rep, Period> wait) {
  return deadline_after(WaitClock::now(), wait);
}

}  // namespace tarn
