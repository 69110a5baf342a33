// The settings through which tests lengthen or shorten the program's time limits and pauses
// (TARN_TEST_*_MS). The shipped program reads them too, so each is taken only as a whole number of
// milliseconds within its range, and anything else is refused at start rather than served with a limit
// nobody meant (a value misread as 0 closed every request). Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tarn {

// An hour: longer than any test waits, short enough that a limit set by mistake still ends.
inline constexpr std::chrono::milliseconds longest_test_setting{3'600'000};

// The milliseconds `variable` sets, from `least` to `longest_test_setting`; nullopt when it is unset. A
// value that is not a whole number in that range is refused with a message that names the variable and the
// range, never the value.
std::expected<std::optional<std::chrono::milliseconds>, std::string> milliseconds_test_setting(
    const char* variable, std::chrono::milliseconds least);

}  // namespace tarn
