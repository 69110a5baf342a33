// The cleaning of a resource site's home URL and the rule that keeps live sites' addresses unique
// whatever their scheme. `trim_site_url` is pure; `normalize_home_url` runs on the resource worker.
#pragma once

#include <string>
#include <string_view>

#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"

namespace tarn::lib {

// Trims white space and drops a lone trailing '/' (with blanks) after the host; an address with a path
// keeps its text, a final '/' included. The result is a part of `s`.
std::string_view trim_site_url(std::string_view s);

// The stored form of the site's home URL ("https://" added when no lower-case scheme is given), or
// `LibError::Msg` "相同网址已存在: <title>" when another live site has the same address with either
// scheme or none.
LibResult<std::string> normalize_home_url(const Site& site, sql::Connection& conn);

}  // namespace tarn::lib
