// How long a client may take to send a request. Its header must come whole within the request timeout, and
// so must a body the connection reads (for a handler, or to drop it): a limit on each read alone would let a
// client that sends a little now and then hold the connection, and a graceful stop, for as long as it liked.
//
// Tests lengthen or shorten the limit through the environment, so that they neither wait on it nor depend on
// the machine's speed to reach it; the program reads it once at start and refuses a value it cannot take,
// rather than serving with a limit nobody meant (a value misread as 0 would close every request).
// Plain values; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace tarn::web {

struct RequestTimeouts {
  std::chrono::milliseconds request{30'000};

  // The defaults, with TARN_TEST_REQUEST_TIMEOUT_MS in place of the request timeout when it is set. A value
  // that is not a whole number of milliseconds from 1 to 3,600,000 is refused with a message that names the
  // variable.
  static std::expected<RequestTimeouts, std::string> from_environment();
};

}  // namespace tarn::web
