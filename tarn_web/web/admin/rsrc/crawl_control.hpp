// The crawl control (/admin/vod/site/crawl/): starts or stops one crawler of one resource site by hand, the
// site named by its admin open id, then sends the admin back to the resource sites page. `t` "detail" picks
// the detail crawler and anything else the list crawler; `a` "stop" stops and anything else starts (exact,
// case-sensitive). Starting a running crawler or stopping an idle one only logs the line.
//
// Thread contract: `control_crawler` may run on any thread (the registries have their own locks);
// the site is found with `site_by_admin_id_task` (site.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarn_lib/db/rsrc/site.hpp"

namespace tarn::web {

// Where the crawl control sends the admin back to (303).
inline constexpr std::string_view crawl_control_location = "/admin/vod/site/";

// Logs the admin's start or stop and starts or stops the crawler of the site that `t` and `a` name.
void control_crawler(lib::Site site, const std::optional<std::string>& t, const std::optional<std::string>& a,
                     std::string_view username);

}  // namespace tarn::web
