// How long a client may take to send a request. Its header must come whole within the request timeout, and
// so must a body the connection reads (for a handler, or to drop it): a limit on each read alone would let a
// client that sends a little now and then hold the connection, and a graceful stop, for as long as it liked.
// A body must also keep up a minimum rate, as the common servers' body timeouts have it: once a grace for its
// first bytes has passed, every `body_min_rate` bytes that have come give it one second more. A client that
// sends a byte now and then is cut off long before the request timeout, at the connection cap or not, while
// one that keeps the rate has the whole request timeout.
//
// Tests lengthen or shorten the limits through the environment, so that they neither wait on them nor depend
// on the machine's speed to reach them; the program reads them once at start and refuses a value it cannot
// take, rather than serving with a limit nobody meant (a value misread as 0 would close every request).
// Plain values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace tarn::web {

struct RequestTimeouts {
  static constexpr std::uint64_t body_min_rate = 500;  // bytes a second

  std::chrono::milliseconds request{30'000};
  std::chrono::milliseconds body_grace{10'000};

  // The defaults, with TARN_TEST_REQUEST_TIMEOUT_MS in place of the request timeout and TARN_TEST_BODY_GRACE_MS
  // in place of the body's grace when they are set. A value that is not a whole number of milliseconds from 1
  // to 3,600,000 is refused with a message that names its variable.
  static std::expected<RequestTimeouts, std::string> from_environment();
};

}  // namespace tarn::web
