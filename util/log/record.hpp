// One log record as the logger hands it to its record writer: views into the caller's texts, valid only
// for the duration of the call. A writer that keeps anything copies it.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/log/level.hpp"

namespace tarn::log {

struct Record {
  Level level;
  std::string_view target;       // the module path of the call unless the call names another
  std::string_view module_path;  // empty when the call's source file lies outside the source tree
  std::uint32_t line;            // 0 when unknown
  std::string_view message;
};

}  // namespace tarn::log
