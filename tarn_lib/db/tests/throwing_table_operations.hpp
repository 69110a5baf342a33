// Test support: while one lives, the shared table operations (traits.hpp) throw "boom in <table>" on the
// worker thread that runs them, as a handler that throws would. Create it while no request runs.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tarn_lib/db/traits.hpp"
#include "util/runtime/channel.hpp"
#include "util/runtime/reply.hpp"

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

// What `worker` answers the counting request `build` makes of a reply: "no answer" when the reply closed
// unanswered, "a count" when it counted, else the error's text.
template <class Msg, class Build>
std::string count_answer(const Sender<Msg>& worker, Build build) {
  auto [reply, receiver] = make_reply<LibResult<std::uint64_t>>();
  if (!worker.send(build(std::move(reply)))) return "not sent";
  auto answer = receiver.wait();
  return !answer ? "no answer" : *answer ? "a count" : answer->error().text();
}

}  // namespace tarn::lib::testing
