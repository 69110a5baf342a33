/*
 * Reads the two test settings over the defaults. The first refused setting ends the read with its
 * message, so the grace setting is not checked when the request setting fails.
 */
#include "tarn_web/web/http/timeouts.hpp"

#include "util/misc/test_setting.hpp"

namespace tarn::web {

std::expected<RequestTimeouts, std::string> RequestTimeouts::from_environment() {
  using std::chrono::milliseconds;
  RequestTimeouts timeouts;
  auto request = milliseconds_test_setting("TARN_TEST_REQUEST_TIMEOUT_MS", milliseconds(1));
  if (!request) return std::unexpected(std::move(request.error()));
  // An unset variable gives an empty optional, which keeps the default.
  timeouts.request = request->value_or(timeouts.request);
  auto grace = milliseconds_test_setting("TARN_TEST_BODY_GRACE_MS", milliseconds(1));
  if (!grace) return std::unexpected(std::move(grace.error()));
  timeouts.body_grace = grace->value_or(timeouts.body_grace);
  return timeouts;
}

}  // namespace tarn::web
