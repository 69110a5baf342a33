#include "tarn_lib/db/rsrc/home_url.hpp"

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace {

// A '/' with at least one more character after it.
bool has_inner_slash(std::string_view s) {
  // Example: "a.com/" finds the slash at 5 of size 6, so false; "a.com/x" gives true.
  auto slash = s.find('/');
  return slash != std::string_view::npos && slash + 1 < s.size();
}

constexpr std::string_view https = "https://";
constexpr std::string_view http = "http://";

constexpr std::string_view duplicate_sql =
    "SELECT \"title\" FROM rsrc_site\n"
    "WHERE (\"home_url\" = ?1 OR \"home_url\" = ?2 OR \"home_url\" = ?3)\n"
    "AND \"id\" != ?4 AND \"deleted\" = 0 LIMIT 1;";

}  // namespace

std::string_view trim_site_url(std::string_view s) {
  std::string_view t = text::trim(s);
  if (auto scheme = t.find("://"); scheme != std::string_view::npos) {
    if (has_inner_slash(t.substr(scheme + 3))) return t;
  } else if (has_inner_slash(s)) {
    return t;
  }
  // A string of only '/' and blanks gives npos here and ends as an empty view.
  auto end = t.find_last_not_of("/ ");
  t = end == std::string_view::npos ? std::string_view() : t.substr(0, end + 1);
  return text::trim(t);
}

LibResult<std::string> normalize_home_url(const Site& site, sql::Connection& conn) {
  std::string_view t = trim_site_url(site.home_url);
  bool has_scheme = t.starts_with(https) || t.starts_with(http);
  std::string_view bare = t.starts_with(https)  ? t.substr(https.size())
                          : t.starts_with(http) ? t.substr(http.size())
                                                : t;

  // ?4 is the site's own id, so an update is not reported as colliding with its own row.
  auto stmt = conn.prepare_cached(duplicate_sql);
  if (!stmt) return std::unexpected(stmt.error());
  // A check that fails to run is an error, not a pass: the address may well be taken.
  if (auto bound = stmt->bind_all(fmt::format("{}{}", https, bare), fmt::format("{}{}", http, bare), bare, site.id);
      !bound)
    return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A true step means a row matched; LIMIT 1 makes the error name only the first such title.
  if (*row) {
    auto title = stmt->column_text(0);
    if (!title) return std::unexpected(title.error());
    return std::unexpected(LibError::Msg{fmt::format("相同网址已存在: {}", *title)});
  }
  if (has_scheme) return std::string(t);
  return fmt::format("{}{}", https, t);
}

}  // namespace tarn::lib
