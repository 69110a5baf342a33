// The resource sites page (/admin/vod/site/): the sites in the GB18030 order of their titles, each with
// whether its detail crawler runs, and the add, edit and delete of a site. A site is named in the page's
// forms and links by its admin open id (`meta.open_id.admin.id`), never by its record id.
//
// The form sets the detail crawler's interval, look-back window and pause; the list crawler gets the same
// interval and window and keeps its pause (0 for a new site: it runs only when started by hand). A site
// whose list or detail crawler runs is not edited; adding a site arms both crawlers, deleting one removes
// its pending starts, and an edit that changes the detail pause re-arms the detail crawler.
//
// Thread contract: the pure functions are safe from any thread. The `*_task` functions block on the
// resource worker: run them on the blocking pool. The page is a coroutine of the asynchronous runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/db/rsrc/site.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/prelude/page_data.hpp"

namespace tarn::web {

inline constexpr std::uint64_t site_page_limit = 200;

// What the site form says of a site's crawlers.
struct CrawlSettingsInput {
  std::uint32_t interval = 0;              // ms between two page requests; at least 1000 is stored
  std::uint32_t hours_before = 0;          // the look-back window in hours; 0 crawls everything
  std::uint32_t detail_sleep_minutes = 0;  // the detail crawler's pause; 0 never starts it by itself
};

// The row of a site. `crawling_detail` and `crawling_list`: whether those crawlers run.
SiteRow site_row(const lib::Site& site, bool crawling_detail, bool crawling_list);

// Orders the rows by the GB18030 form of their titles; equal titles keep their order.
void sort_site_rows(std::vector<SiteRow>& rows);

// The site an add makes of the form, at `now`: its home address cleaned and required to begin with
// "https://" or "http://" (LibError::Msg "Empty Home URL" or the scheme message otherwise), its title
// trimmed, fresh record and admin ids.
lib::LibResult<lib::Site> new_site(std::string_view title, std::string_view home_url, const CrawlSettingsInput& input,
                                   std::int64_t now);

// What an edit changed: anything (so the site is to be stored), and the detail pause (so the detail
// crawler is to be re-armed).
struct SiteEdit {
  bool changed = false;
  bool pause_changed = false;
};

// Applies the edit form to `site`, logging each change of the title, the address and the detail crawler's
// settings; the list crawler follows the interval and the window without a log line.
SiteEdit apply_site_edit(lib::Site& site, std::string_view title, std::string_view home_url,
                         const CrawlSettingsInput& input);

// The refusal of an edit or delete while one of the site's crawlers runs; nothing when none runs.
std::optional<std::string> crawling_refusal(const lib::Site& site);

// --- blocking tasks ---------------------------------------------------------------------------------------

// The live site whose admin open id is `admin_id`; the no-row error when there is none.
lib::LibResult<lib::Site> site_by_admin_id_task(std::string admin_id);

// A page of live sites in storage order.
lib::LibResult<std::vector<lib::Site>> site_list_task(std::uint64_t offset, std::uint64_t limit);

// Checks and stores a new site; `username` is the admin named in the log. The caller arms its crawlers.
lib::LibResult<lib::Site> add_site_task(std::string_view title, std::string_view home_url, std::string_view username,
                                        const CrawlSettingsInput& input);

// Edits (action "edit") or deletes (action "delete") the site with the admin open id `admin_id`; any other
// action does nothing. The answer is the message for the admin: the refusal while a crawler runs, else empty.
AppResult<std::string> edit_site_task(std::string_view admin_id, std::string_view title, std::string_view home_url,
                                      std::string_view action, std::string_view username,
                                      const CrawlSettingsInput& input);

}  // namespace tarn::web
