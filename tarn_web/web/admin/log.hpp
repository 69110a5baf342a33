// The log page, /admin/log/: the records of the log database newest first, 500 to a page by default, and a
// search of their messages for a keyword (under the database's LIKE: ASCII case ignored, "%" and "_" stay
// wildcards). Nothing is logged.
//
// Thread contract: a coroutine of the request's task; it awaits the log worker and renders on the blocking
// pool, holding no runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"

namespace tarn::web {

inline constexpr std::uint64_t log_page_size = 500;

// The page for the request URI `uri`: `limit` records after skipping `offset`, those whose message holds
// `keyword` (trimmed of Unicode white space; empty: every record).
boost::asio::awaitable<AppResult<std::string>> log_page(std::optional<User> user, std::string uri,
                                                        std::uint64_t offset, std::uint64_t limit,
                                                        std::string keyword);

}  // namespace tarn::web
