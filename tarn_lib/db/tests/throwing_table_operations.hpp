// Test support: while one lives, the shared table operations (traits.hpp) throw "boom in <table>" on the
// worker thread that runs them, as a handler that throws would. Create it while no request runs.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

#include "tarn_lib/db/traits.hpp"

namespace tarn::lib::testing {

class ThrowingTableOperations {
 public:
  ThrowingTableOperations() = default;
  ThrowingTableOperations(const ThrowingTableOperations&) = delete;
  ThrowingTableOperations& operator=(const ThrowingTableOperations&) = delete;

 private:
  Seam<std::string_view>::Installed installed_ = table_operation_seam().install(
      [](std::string_view table) { throw std::runtime_error(fmt::format("boom in {}", table)); });
};

}  // namespace tarn::lib::testing
