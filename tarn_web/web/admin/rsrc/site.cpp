/*
 * Turns the admin site form into stored resource sites and renders the site list. A POST goes
 * through `run_site_form`, which runs either `add_site_task` (`new_site`, then an insert) or
 * `edit_site_task` (a lookup by admin open id, the crawling refusal, then a delete or
 * `apply_site_edit` and an update) on the blocking pool. It then arms crawlers through the crawler
 * scheduler and re-renders the page. The page reads a slice of sites, marks each with whether its
 * detail and list crawlers run according to the shared process-wide registries, and sorts the
 * slice before rendering.
 */
#include "tarn_web/web/admin/rsrc/site.hpp"

#include <algorithm>
#include <utility>

#include "tarn_lib/db/rsrc/home_url.hpp"
#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_web/web/admin/link_token.hpp"
#include "tarn_web/web/admin/paging.hpp"
#include "tarn_web/web/admin/rsrc/crawler.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/reply.hpp"
#include "util/text/gb18030.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::rsrc::site";

// Hours and minutes on the form become milliseconds in storage; for example, 6 hours is stored as
// 21,600,000 and a 30-minute pause as 1,800,000.
constexpr std::int64_t ms_per_hour = 3'600'000;
constexpr std::int64_t ms_per_minute = 60'000;
// The crawl loop never pages faster than this, so no smaller interval is stored.
constexpr std::uint32_t min_interval = 1000;

// The settings as the form shows them: the interval's low 32 bits, whole hours and whole minutes.
std::uint32_t interval_shown(const lib::CrawlingSetting& setting) {
  // Values written here come from a 32-bit form field raised to at least 1000, so for them the
  // cast keeps the whole value.
  return static_cast<std::uint32_t>(setting.request_interval);
}
// Integer division truncates, so a stored window of 5,400,000 ms shows as 1 hour and a pause of
// 90,000 ms shows as 1 minute.
std::int64_t hours_shown(const lib::CrawlingSetting& setting) { return setting.time_frame / ms_per_hour; }
std::int64_t minutes_shown(const lib::CrawlingSetting& setting) { return setting.sleep_for / ms_per_minute; }

// One request path serves both add and edit: `insert` picks the message, and the result is the
// site the resource worker answers with.
lib::LibResult<lib::Site> store_site(lib::Site site, bool insert) {
  return lib::request_site([&](lib::SiteReply reply) -> lib::RsrcMsg {
    if (insert) return lib::RsrcMsg::Insert{std::move(site), std::move(reply)};
    return lib::RsrcMsg::Update{std::move(site), std::move(reply)};
  });
}

// The worker answers a delete with a count rather than the site.
lib::LibResult<std::uint64_t> delete_site(const RecordId& id) {
  return lib::request_site_count([&](lib::CountReply reply) { return lib::RsrcMsg::Delete{id, std::move(reply)}; });
}

}  // namespace

// Only the detail crawler's settings are shown; the row's id is the admin open id that the page's
// forms send back.
SiteRow site_row(const lib::Site& site, bool crawling_detail, bool crawling_list) {
  const lib::CrawlingSetting& detail = site.meta.crawling.detail.setting;
  return {
      .id = site.meta.open_id.admin.id,
      .title = site.title,
      .home_url = site.home_url,
      .detail_interval = interval_shown(detail),
      .detail_hours_before = static_cast<std::uint32_t>(hours_shown(detail)),
      .detail_sleep_minutes = static_cast<std::uint32_t>(minutes_shown(detail)),
      .crawling_detail = crawling_detail,
      .crawling_list = crawling_list,
  };
}

// Ties in the encoded title keep the order the rows arrived in, which is the storage order of the
// fetched page.
void sort_site_rows(std::vector<SiteRow>& rows) {
  // Each title is encoded once, not once per comparison.
  std::vector<std::pair<std::string, SiteRow>> keyed;
  keyed.reserve(rows.size());
  for (auto& row : rows) keyed.emplace_back(text::gb18030_bytes(row.title), std::move(row));
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, SiteRow>::first);
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

lib::LibResult<lib::Site> new_site(const SiteForm& form, std::int64_t now) {
  std::string_view home = lib::trim_site_url(form.home_url);
  if (home.empty()) return std::unexpected(lib::LibError::Msg{"Empty Home URL"});
  if (!home.starts_with("https://") && !home.starts_with("http://"))
    return std::unexpected(lib::LibError::Msg{"`home_url` should start with `https://` or `http://`"});

  const std::int64_t interval = std::max(form.interval, min_interval);
  // Widening before the multiply matters: 2,000 hours is 7,200,000,000 ms, which does not fit in
  // 32 bits.
  const std::int64_t time_frame = std::int64_t{form.hours_before} * ms_per_hour;
  lib::Site site;
  // The record id is derived from the `now` passed in, while `created` reads the clock again.
  site.id = new_record_id(now);
  site.created = now_millis();
  site.title = std::string(text::trim(form.title));
  site.home_url = std::string(home);
  site.meta.open_id.admin.id = new_record_id_text();
  site.meta.crawling.detail.setting = {interval, std::int64_t{form.detail_sleep_minutes} * ms_per_minute, time_frame};
  // A list pause of 0 makes `schedule_crawler` arm nothing, so only the detail crawler gets a
  // pending start.
  site.meta.crawling.list.setting = {interval, 0, time_frame};
  return site;
}

SiteEdit apply_site_edit(lib::Site& site, const SiteForm& form) {
  SiteEdit edit;
  // Unlike an add, an edit stores the form's title and address as given, with no trimming and no
  // scheme check.
  if (site.title != form.title) {
    TARN_DEBUG(target, "Rename `{}` -> `{}`", log::excerpt(site.title), log::excerpt(form.title));
    site.title = form.title;
    edit.changed = true;
  }
  if (site.home_url != form.home_url) {
    TARN_DEBUG(target, "Edit home_url `{}` -> `{}`", log::excerpt(site.home_url), log::excerpt(form.home_url));
    site.home_url = form.home_url;
    edit.changed = true;
  }

  lib::CrawlingSetting& detail = site.meta.crawling.detail.setting;
  lib::CrawlingSetting& list = site.meta.crawling.list.setting;
  const std::uint32_t interval = std::max(form.interval, min_interval);
  // The comparison uses the shown value, so a form interval below 1000 that is raised to 1000
  // counts as unchanged when 1000 is already stored.
  const bool interval_changed = interval_shown(detail) != interval;
  if (interval_changed) {
    TARN_DEBUG(target, "Edit detail_interval `{}` -> `{}`", interval_shown(detail), interval);
    detail.request_interval = interval;
    edit.changed = true;
  }
  // Whole hours are compared: a stored 5,400,000 ms against a form value of 1 is no change, and
  // the stored value is kept.
  if (hours_shown(detail) != form.hours_before) {
    TARN_DEBUG(target, "Edit detail_hours_before `{}` -> `{}`", hours_shown(detail), form.hours_before);
    detail.time_frame = std::int64_t{form.hours_before} * ms_per_hour;
    edit.changed = true;
  }
  if (minutes_shown(detail) != form.detail_sleep_minutes) {
    TARN_DEBUG(target, "Edit detail_sleep_minutes `{}` -> `{}`", minutes_shown(detail), form.detail_sleep_minutes);
    detail.sleep_for = std::int64_t{form.detail_sleep_minutes} * ms_per_minute;
    // `pause_changed` is what makes `edit_site_task` re-arm the detail crawler after storing.
    edit.changed = edit.pause_changed = true;
  }

  // The list crawler follows the interval and the window; its pause is its own.
  if (interval_changed) list.request_interval = interval;
  // The list window is checked on its own because its hours can differ from the detail window's; a
  // list interval change needs no flag, since `interval_changed` already set `changed`.
  if (hours_shown(list) != form.hours_before) {
    list.time_frame = std::int64_t{form.hours_before} * ms_per_hour;
    edit.changed = true;
  }
  return edit;
}

// Both kinds' running registries are read, each under its own shared lock; a finished run left in
// a registry does not count as running.
std::optional<std::string> crawling_refusal(const lib::Site& site) {
  if (!is_crawler_running(running_crawlers(CrawlerKind::List), site) &&
      !is_crawler_running(running_crawlers(CrawlerKind::Detail), site))
    return std::nullopt;
  TARN_WARN(target, "Can not modify site `{}` while it is crawling", log::excerpt(site.title));
  // The refusal is returned as text rather than an error, so the page renders again with it in the
  // alert.
  return fmt::format("不能在 `{}` 爬虫运行时编辑站点", site.title);
}

lib::LibResult<lib::Site> site_by_admin_id_task(std::string admin_id) {
  return lib::request_site([&](lib::SiteReply reply) {
    return lib::RsrcMsg::GetByAdmin{std::move(admin_id), std::move(reply)};
  });
}

lib::LibResult<std::vector<lib::Site>> site_list_task(std::uint64_t offset, std::uint64_t limit) {
  return lib::request_sites([&](lib::SitesReply reply) { return lib::RsrcMsg::List{offset, limit, std::move(reply)}; });
}

// A form that fails validation returns its error before anything is stored or logged.
lib::LibResult<lib::Site> add_site_task(const SiteForm& form, std::string_view username) {
  auto site = new_site(form, now_millis());
  if (!site) return site;
  TARN_INFO(target, "Admin `{}` is adding site `{}`", username, log::excerpt(site->title));
  return store_site(std::move(*site), true);
}

AppResult<std::string> edit_site_task(const SiteForm& form, std::string_view username) {
  auto site = site_by_admin_id_task(form.id);
  if (!site) return std::unexpected(AppError(std::move(site.error())));
  // The refusal is checked before any action, so a delete is also refused while a crawler runs.
  if (auto refusal = crawling_refusal(*site)) return std::move(*refusal);
  TARN_INFO(target, "Admin `{}` is editing site `{}`", username, log::excerpt(site->title));

  if (form.action == "delete") {
    auto deleted = delete_site(site->id);
    if (!deleted) return std::unexpected(AppError(std::move(deleted.error())));
    // Pending starts are removed only after the delete succeeds; a failed delete leaves them
    // armed.
    remove_pending_crawlers(*site);
    TARN_DEBUG(target, "Site `{}` has been deleted", log::excerpt(site->title));
    return std::string();
  }
  if (form.action != "edit") return std::string();

  SiteEdit edit = apply_site_edit(*site, form);
  // An edit that changes nothing skips the store and the re-arm.
  if (!edit.changed) return std::string();
  auto stored = store_site(std::move(*site), false);
  if (!stored) return std::unexpected(AppError(std::move(stored.error())));
  // A pending task reloads its site before a run; only a new pause needs a new pending task.
  if (edit.pause_changed) schedule_crawler(*stored, CrawlerKind::Detail);
  return std::string();
}

boost::asio::awaitable<AppResult<std::string>> rsrc_site_page(PageQuery query, std::string err_msg, UserSession session,
                                                              std::string uri) {
  // Sorting happens after the database slice is taken, so the title order holds within one page
  // only.
  const std::uint64_t offset = query.o.value_or(0);
  const std::uint64_t limit = query.l.value_or(site_page_limit);
  auto list = blocking_task([offset, limit] { return site_list_task(offset, limit); });
  AppResult<std::vector<lib::Site>> sites = co_await std::move(list);
  if (!sites) co_return std::unexpected(std::move(sites.error()));

  std::vector<SiteRow> rows;
  rows.reserve(sites->size());
  for (const auto& site : *sites) {
    const bool crawling_detail = is_crawler_running(running_crawlers(CrawlerKind::Detail), site);
    rows.push_back(site_row(site, crawling_detail, is_crawler_running(running_crawlers(CrawlerKind::List), site)));
  }
  sort_site_rows(rows);
  SiteListPage page{.com = build_com_from_uri(uri, session, std::string(site_page_title)),
                    .offset_prev = offset_prev(offset, limit),
                    .offset_next = offset_next(offset, limit, sites->size()),
                    .err_msg = std::move(err_msg),
                    .sites = std::move(rows),
                    .link_token = link_token_text(session)};
  auto render =
      render_admin_page(BuiltinBase::Admin, "rsrc/site.html", builtin::rsrc_site_html, PageData(std::move(page)));
  co_return co_await std::move(render);
}

// A missing user ends the action with the error from `unwrap_user`. A non-empty form id selects
// the edit path; an empty one selects an add.
boost::asio::awaitable<AppResult<std::string>> run_site_form(SiteForm form, std::optional<User> user) {
  auto admin = unwrap_user(std::move(user));
  if (!admin) co_return std::unexpected(std::move(admin.error()));
  if (!form.id.empty()) {
    auto edit = blocking_task([form = std::move(form), name = admin->username] { return edit_site_task(form, name); });
    co_return co_await std::move(edit);
  }
  auto add = blocking_task([form = std::move(form), name = admin->username] { return add_site_task(form, name); });
  AppResult<lib::Site> added = co_await std::move(add);
  if (!added) co_return std::unexpected(std::move(added.error()));
  // The new site's crawlers are armed here, after the blocking store, using the site as the worker
  // returned it.
  schedule_crawlers(*added);
  co_return std::string();
}

boost::asio::awaitable<Response> rsrc_site_get(Request& request, UserSession& user_session, PageQuery query) {
  auto page = rsrc_site_page(std::move(query), std::string(), user_session, std::string(request.target()));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

// A failed action answers with an error response instead of the page; on success, the action's
// message, which may be a refusal, becomes the page's `err_msg`.
boost::asio::awaitable<Response> rsrc_site_post(Request& request, UserSession& user_session, PageQuery query,
                                                SiteForm form) {
  auto run = run_site_form(std::move(form), user_session.user());
  AppResult<std::string> message = co_await std::move(run);
  if (!message) {
    auto failed = error_response(std::move(message.error()));
    co_return co_await std::move(failed);
  }
  auto page = rsrc_site_page(std::move(query), std::move(*message), user_session, std::string(request.target()));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

}  // namespace tarn::web
