// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"): the Date and Last-Modified fields we send and
// the conditional-request fields we read. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::web {

std::string format_http_date(std::int64_t unix_seconds);
// Reads the IMF-fixdate form and the two obsolete forms a recipient must still accept (RFC 850 and asctime);
// nothing for anything else.
std::optional<std::int64_t> parse_http_date(std::string_view text);
// The Date value for now, formatted at most once a second per thread.
std::string_view http_date_now();

}  // namespace tarn::web
