/*
 * Finds the port in the arguments after the program path, and each "--port" consumes the next
 * argument as its value.
 */
#include "tarn_web/main/port.hpp"

#include "tarn_web/web/decode.hpp"

namespace tarn::web {

std::optional<std::uint16_t> parse_port(std::span<const std::string> args) {
  std::uint16_t port = default_port;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--port") continue;
    if (++i == args.size()) return std::nullopt;
    if (parse_unsigned(args[i], port)) return std::nullopt;
  }
  return port;
}

}  // namespace tarn::web
