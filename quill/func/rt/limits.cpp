/*
 * Reads the memory bound of a render from an environment variable in whole MiB, once per process
 * on the first call to `defaults`, and falls back to the default with a warning when the value is
 * not a number from 1 to 4096.
 */
#include "quill/func/rt/limits.hpp"

#include "util/log/log.hpp"

#include <charconv>
#include <cstdlib>

namespace tarn::quill {

namespace {

constexpr std::string_view kMemoryVariable = "TARN_TEMPLATE_MEMORY_MIB";
constexpr std::string_view kLogTarget = "quill::func::rt::limits";

RenderLimits from_env() {
  RenderLimits limits;
  const char* value = std::getenv(kMemoryVariable.data());
  if (value == nullptr) return limits;
  if (auto bytes = parse_memory_mib(value)) {
    limits.memory_bytes = *bytes;
  } else {
    TARN_WARN(kLogTarget, "{} must be a whole number of MiB from 1 to 4096, not `{}`; using {}", kMemoryVariable, value,
              RenderLimits::kDefaultMemoryBytes >> 20);
  }
  return limits;
}

}  // namespace

std::optional<std::size_t> parse_memory_mib(std::string_view text) {
  unsigned mib = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mib);
  // Trailing text fails the end check ("12MiB"), and so do "0" and "5000"; an overflowing number
  // fails through `ec`.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || mib < 1 || mib > 4096) {
    return std::nullopt;
  }
  // For example, "2" gives 2 << 20 = 2097152 bytes.
  return std::size_t{mib} << 20;
}

const RenderLimits& RenderLimits::defaults() {
  // The static is initialised once, so a later change to the variable is not seen.
  static const RenderLimits limits = from_env();
  return limits;
}

}  // namespace tarn::quill
