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
// resource worker: run them on the blocking pool. The page, the form's action and the routes are coroutines
// of the request's task; they run the tasks on the blocking pool and render there, holding no runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

inline constexpr std::uint64_t site_page_limit = 200;

// The row of a site. `crawling_detail` and `crawling_list`: whether those crawlers run.
SiteRow site_row(const lib::Site& site, bool crawling_detail, bool crawling_list);

// Orders the rows by the GB18030 form of their titles; equal titles keep their order.
void sort_site_rows(std::vector<SiteRow>& rows);

// The site an add makes of the form, at `now`: its home address cleaned and required to begin with
// "https://" or "http://" (LibError::Msg "Empty Home URL" or the scheme message otherwise), its title
// trimmed, fresh record and admin ids, the interval at least 1000 ms.
lib::LibResult<lib::Site> new_site(const SiteForm& form, std::int64_t now);

// What an edit changed: anything (so the site is to be stored), and the detail pause (so the detail
// crawler is to be re-armed).
struct SiteEdit {
  bool changed = false;
  bool pause_changed = false;
};

// Applies the edit form to `site`, logging each change of the title, the address and the detail crawler's
// settings; the list crawler follows the interval and the window without a log line.
SiteEdit apply_site_edit(lib::Site& site, const SiteForm& form);

// The refusal of an edit or delete while one of the site's crawlers runs; nothing when none runs.
std::optional<std::string> crawling_refusal(const lib::Site& site);

// --- blocking tasks ---------------------------------------------------------------------------------------

// The live site whose admin open id is `admin_id`; the no-row error when there is none.
lib::LibResult<lib::Site> site_by_admin_id_task(std::string admin_id);

// A page of live sites in storage order.
lib::LibResult<std::vector<lib::Site>> site_list_task(std::uint64_t offset, std::uint64_t limit);

// Checks and stores a new site; `username` is the admin named in the log. The caller arms its crawlers.
lib::LibResult<lib::Site> add_site_task(const SiteForm& form, std::string_view username);

// Edits (action "edit") or deletes (action "delete") the site whose admin open id is the form's `id`; any
// other action does nothing. The answer is the message for the admin: the refusal while a crawler runs,
// else empty.
AppResult<std::string> edit_site_task(const SiteForm& form, std::string_view username);

// --- the page ---------------------------------------------------------------------------------------------

inline constexpr std::string_view site_page_title = "资源站点";

// The page of sites from `o` (at most `l`, 200 by default) with `err_msg` for the alert; its crawl-control
// links carry the session's link token.
boost::asio::awaitable<AppResult<std::string>> rsrc_site_page(PageQuery query, std::string err_msg, UserSession session,
                                                              std::string uri);

// The form's action: an edit or delete when it names a site, else an add that then arms both crawlers of the
// new site. The answer is the message for the page.
boost::asio::awaitable<AppResult<std::string>> run_site_form(SiteForm form, std::optional<User> user);

// The routes: GET shows the page; POST (behind the cross-origin check) runs the form, then shows it.
boost::asio::awaitable<Response> rsrc_site_get(Request& request, UserSession& user_session, PageQuery query);
boost::asio::awaitable<Response> rsrc_site_post(Request& request, UserSession& user_session, PageQuery query,
                                                SiteForm form);

}  // namespace tarn::web
