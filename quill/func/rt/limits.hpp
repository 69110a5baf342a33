// RenderLimits: the bounds of one page render, so that one hostile template costs one failed page.
//
//   memory_bytes  the cap of the render's Lua state; past it an allocation fails as out of memory does
//                 ("memory error: not enough memory"). Default 64 MiB, the setting TARN_TEMPLATE_MEMORY_MIB.
//   time          the wall-clock budget of the render, counted from TemplateRuntime::create; a timer of the
//                 rendering thread sets an instruction hook when it runs out (sandbox.hpp), and it is checked
//                 at every call of a library or registered function and inside the engine's looping library
//                 functions (pattern matching, table moves and sorts); past it the render fails with a
//                 run-time error. Default 3 s.
//   code_bytes    the most Lua code one compile may write (includes copy their partials into the includer),
//                 and, for the block merge, the most memory its token list may take. Default 16 MiB.
//
// Template files are read only below the working folder's `templates/`, as regular files of at most
// kMaxTemplateFileBytes (path.hpp).
//
// Plain values; `RenderLimits::defaults()` reads the environment once and is safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tarn::quill {

struct RenderLimits {
  static constexpr std::size_t kDefaultMemoryBytes = std::size_t{64} << 20;
  static constexpr std::chrono::milliseconds kDefaultTime{3000};
  static constexpr std::size_t kDefaultCodeBytes = std::size_t{16} << 20;

  std::size_t memory_bytes = kDefaultMemoryBytes;
  std::chrono::milliseconds time = kDefaultTime;
  std::size_t code_bytes = kDefaultCodeBytes;

  // The defaults with the memory cap of TARN_TEMPLATE_MEMORY_MIB, read on the first call. A value that is
  // not a whole number from 1 to 4096 is logged at warn level and the default is kept.
  static const RenderLimits& defaults();

  bool operator==(const RenderLimits&) const = default;
};

// The memory cap in bytes given by a TARN_TEMPLATE_MEMORY_MIB value; nullopt when the text is not a whole
// number of MiB from 1 to 4096.
std::optional<std::size_t> parse_memory_mib(std::string_view text);

}  // namespace tarn::quill
