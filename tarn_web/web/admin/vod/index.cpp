/*
 * Serves the admin video list and the hide/show action that other admin lists share. Each `*_task`
 * function wraps a single message to the video worker and blocks until it is answered. The page
 * awaits them one after another on the blocking pool (list, then the day count, then the total),
 * after loading the sites, and builds one row per record. Both change tasks call
 * `admin_change_seam` before sending, so a test can slip a write in between. `admin_list_get` and
 * `admin_list_post` accept any `AdminListPage`, so a POST runs `hide_show_task` and then renders
 * through the same GET path.
 */
#include "tarn_web/web/admin/vod/index.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_web/web/admin/paging.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::vod::index";

// The page number of a titled list counts pages of this many rows, whatever the limit.
constexpr std::uint64_t title_page_rows = 50;

}  // namespace

Seam<const RecordId&>& admin_change_seam() {
  // A function-local static is created on the first call and shared by every caller.
  static Seam<const RecordId&> seam;
  return seam;
}

std::string admin_list_title(std::string_view kw, std::uint64_t offset, std::string_view list_name) {
  if (kw.empty()) return std::string(list_name);
  // For example, `kw` "x" at offset 120 gives page 120/50+1 = 3. With a limit of 20, offsets 0 to
  // 40 all read as page 1.
  return fmt::format("{} - 第 {} 页 - {}", kw, offset / title_page_rows + 1, list_name);
}

std::string source_site_title(const lib::Detail& record, const std::vector<lib::Site>& sites) {
  if (record.data.source.empty()) return {};
  // Only the first key of the sources is used; a key that is not a record id yields the empty
  // text.
  auto id = RecordId::parse(record.data.source.begin()->first);
  if (!id) return {};
  // This is a linear search of `sites` by `lib::Site::id`.
  auto site = std::ranges::find(sites, *id, &lib::Site::id);
  return site == sites.end() ? std::string() : site->title;
}

std::vector<AdminVodRow> admin_vod_rows(std::vector<lib::Detail> records, const std::vector<lib::Site>& sites) {
  std::vector<AdminVodRow> rows;
  rows.reserve(records.size());
  for (auto& record : records) {
    // The site title is read before the row moves the title and major id out of `record`.
    std::string site = source_site_title(record, sites);
    rows.push_back({
        .id = record.id.text(),
        .modified = record.modified,
        .created = record.created,
        .updated = record.updated,
        .custom = record.custom,
        .title = std::move(record.title),
        .major_id = record.meta.major ? std::move(record.meta.major->id) : std::string(),
        .site = {.title = std::move(site)},
    });
  }
  return rows;
}

lib::LibResult<std::vector<lib::Detail>> vod_list_task(std::string kw, std::uint64_t offset, std::uint64_t limit) {
  // Any non-empty keyword searches, even one made only of blanks.
  if (!kw.empty()) return lib::request_vod_search(lib::admin_detail_search, kw, offset, limit);
  return lib::request_vod_details([&](lib::DetailsReply reply) {
    return lib::VodMsg::AdminList{offset, limit, std::move(reply)};
  });
}

lib::LibResult<lib::Detail> vod_get_task(const RecordId& id, lib::Loaded loaded) {
  // The message names `id` by reference, which holds because the call blocks until the worker
  // replies.
  return lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
    return lib::VodMsg::Get{id, loaded, std::move(reply)};
  });
}

lib::LibResult<lib::Detail> vod_set_public_task(const RecordId& id, bool show) {
  // The seam runs on the caller's thread before the message is sent, so any write the seam makes
  // lands before this change.
  admin_change_seam()(id);
  return lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
    return lib::VodMsg::SetPublic{id, show, std::move(reply)};
  });
}

lib::LibResult<lib::Detail> vod_set_major_task(const RecordId& id, std::optional<std::string> major_id) {
  admin_change_seam()(id);
  return lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
    return lib::VodMsg::SetMajor{id, std::move(major_id), std::move(reply)};
  });
}

lib::LibResult<std::uint64_t> vod_count_task(std::int64_t window) {
  return lib::request_vod_count([&](lib::CountReply reply) { return lib::VodMsg::Count{window, std::move(reply)}; });
}

AppResult<void> hide_show_task(const IdsActionForm& form, const std::optional<User>& user) {
  // Only the exact texts "hide" and "show" act. Any other action returns success without reading a
  // record.
  const bool hide = form.action == "hide";
  if (!hide && form.action != "show") return {};
  for (const std::string& id_text : form.ids) {
    // Ids are handled in order. The first that fails to parse or to load returns, and the changes
    // already made stay.
    auto id = RecordId::parse(id_text);
    if (!id) return std::unexpected(AppError(std::move(id.error())));
    auto record = vod_get_task(*id);
    if (!record) return std::unexpected(AppError(std::move(record.error())));
    const bool is_public = (record->custom & lib::custom_public) != 0;
    // For example, hiding a record that is already hidden gives `is_public` false and `hide` true,
    // so it is skipped; a record is written only when the bit must flip.
    if (is_public != hide) continue;
    // The user is checked only when a change is due, so a form that changes nothing succeeds with
    // no signed-in admin.
    auto admin = unwrap_user(user);
    if (!admin) return std::unexpected(std::move(admin.error()));
    TARN_INFO(target, "Admin `{}` {} `{}` (`{}`)", admin->username, hide ? "hides" : "shows",
              log::excerpt(record->title), log::excerpt(id_text));
    auto changed = vod_set_public_task(*id, !hide);
    if (!changed) return std::unexpected(AppError(std::move(changed.error())));
  }
  return {};
}

boost::asio::awaitable<AppResult<std::string>> admin_vod_index_page(KwPageQuery query, UserSession session,
                                                                    std::string uri) {
  // Offset and limit default to 0 and `admin_list_limit`.
  const std::uint64_t offset = query.o.value_or(0);
  const std::uint64_t limit = query.l.value_or(admin_list_limit);
  std::string kw = query.kw.value_or("");

  auto load_sites = load_all_sites();
  AppResult<std::vector<lib::Site>> sites = co_await std::move(load_sites);
  if (!sites) co_return std::unexpected(std::move(sites.error()));
  // `kw` is copied into the lambda because the page below takes it by move.
  auto list = blocking_task([kw, offset, limit] { return vod_list_task(kw, offset, limit); });
  AppResult<std::vector<lib::Detail>> records = co_await std::move(list);
  if (!records) co_return std::unexpected(std::move(records.error()));
  // The count is taken before the records are moved, because `offset_next` uses it to tell whether
  // another page may follow.
  const std::uint64_t received = records->size();
  // The two counters are separate blocking calls, awaited one after the other; either failure
  // fails the page.
  auto day = blocking_task([] { return vod_count_task(count_window_day); });
  AppResult<std::uint64_t> count_day = co_await std::move(day);
  if (!count_day) co_return std::unexpected(std::move(count_day.error()));
  auto all = blocking_task([] { return vod_count_task(count_window_all); });
  AppResult<std::uint64_t> count_all = co_await std::move(all);
  if (!count_all) co_return std::unexpected(std::move(count_all.error()));

  AdminVodListPage page{.com = build_com_from_uri(uri, session, admin_list_title(kw, offset, "可点播资源")),
                        .offset_prev = offset_prev(offset, limit),
                        .offset_next = offset_next(offset, limit, received),
                        .kw = std::move(kw),
                        .count_last_24_hours = *count_day,
                        .count_all = *count_all,
                        .vods = admin_vod_rows(std::move(*records), *sites)};
  auto render =
      render_admin_page(BuiltinBase::Admin, "vod/index.html", builtin::vod_index_html, PageData(std::move(page)));
  co_return co_await std::move(render);
}

boost::asio::awaitable<Response> admin_list_get(AdminListPage page, Request& request, UserSession& user_session,
                                                KwPageQuery query) {
  auto showing = page(std::move(query), user_session, std::string(request.target()));
  AppResult<std::string> html = co_await std::move(showing);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

boost::asio::awaitable<Response> admin_list_post(AdminListPage page, Request& request, UserSession& user_session,
                                                 KwPageQuery query, IdsActionForm form) {
  auto task =
      blocking_task([form = std::move(form), user = user_session.user()] { return hide_show_task(form, user); });
  AppResult<void> done = co_await std::move(task);
  if (!done) {
    auto failed = error_response(std::move(done.error()));
    co_return co_await std::move(failed);
  }
  auto answer = admin_list_get(page, request, user_session, std::move(query));
  co_return co_await std::move(answer);
}

boost::asio::awaitable<Response> admin_vod_get(Request& request, UserSession& user_session, KwPageQuery query) {
  // The awaitable is returned directly, so `request` and `user_session` must outlive the awaiting
  // of it.
  return admin_list_get(admin_vod_index_page, request, user_session, std::move(query));
}

boost::asio::awaitable<Response> admin_vod_post(Request& request, UserSession& user_session, KwPageQuery query,
                                                IdsActionForm form) {
  return admin_list_post(admin_vod_index_page, request, user_session, std::move(query), std::move(form));
}

}  // namespace tarn::web
