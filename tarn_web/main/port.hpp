// The port the web server listens on, from the command line: 33560 unless "--port" followed by its value
// is given. Every "--port" is checked and the last one counts; the value is decimal digits with one optional
// leading "+", at most 65535. Any other argument ("--port=8080" included) is ignored. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarn::web {

inline constexpr std::uint16_t default_port = 33560;

// `args` are the process's arguments, the program path first. Nothing when a "--port" has no value or a value
// that is not such a number.
std::optional<std::uint16_t> parse_port(std::span<const std::string> args);

}  // namespace tarn::web
