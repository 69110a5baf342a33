/*
 * Formats a request whose handler threw, as one error-console line naming the database and as the
 * LibError that the failed request is answered with.
 */
#include "tarn_lib/db/worker.hpp"

#include <cstdio>

#include "util/runtime/runtime.hpp"

namespace tarn::lib {

void report_worker_exception(std::string_view database, const std::exception_ptr& error) {
  fmt::print(stderr, "{} worker: a request failed with an exception: {}\n", database, exception_text(error));
}

LibError worker_exception_error(std::string_view database, const std::exception_ptr& error) {
  return LibError::Msg{fmt::format("The {} request failed: {}", database, exception_text(error))};
}

}  // namespace tarn::lib
