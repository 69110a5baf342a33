#include "tarn_web/web/admin/vod/index.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::vod::index";

// The page number of a titled list counts pages of this many rows, whatever the limit.
constexpr std::uint64_t title_page_rows = 50;

}  // namespace

std::string admin_list_title(std::string_view kw, std::uint64_t offset, std::string_view list_name) {
  if (kw.empty()) return std::string(list_name);
  return fmt::format("{} - 第 {} 页 - {}", kw, offset / title_page_rows + 1, list_name);
}

std::string source_site_title(const lib::Detail& record, const std::vector<lib::Site>& sites) {
  if (record.data.source.empty()) return {};
  auto id = RecordId::parse(record.data.source.begin()->first);
  if (!id) return {};
  auto site = std::ranges::find(sites, *id, &lib::Site::id);
  return site == sites.end() ? std::string() : site->title;
}

std::vector<AdminVodRow> admin_vod_rows(std::vector<lib::Detail> records, const std::vector<lib::Site>& sites) {
  std::vector<AdminVodRow> rows;
  rows.reserve(records.size());
  for (auto& record : records) {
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
  auto reply = make_reply<lib::LibResult<std::vector<lib::Detail>>>();
  if (kw.empty())
    return lib::request_vod_details(lib::VodMsg::AdminList{offset, limit, std::move(reply.first)},
                                    std::move(reply.second));
  return lib::request_vod_details(lib::VodMsg::AdminSearch{offset, limit, std::move(kw), std::move(reply.first)},
                                  std::move(reply.second));
}

lib::LibResult<lib::Detail> vod_get_task(const RecordId& id) {
  auto reply = make_reply<lib::LibResult<lib::Detail>>();
  return lib::request_vod_detail(lib::VodMsg::Get{id, std::move(reply.first)}, lib::vod_db(), std::move(reply.second));
}

lib::LibResult<lib::Detail> vod_update_task(lib::Detail record) {
  auto reply = make_reply<lib::LibResult<lib::Detail>>();
  return lib::request_vod_detail(lib::VodMsg::Update{std::move(record), std::move(reply.first)}, lib::vod_db(),
                                 std::move(reply.second));
}

lib::LibResult<std::uint64_t> vod_count_task(std::int64_t window) {
  auto reply = make_reply<lib::LibResult<std::uint64_t>>();
  return lib::request_vod_count(lib::VodMsg::Count{window, std::move(reply.first)}, std::move(reply.second));
}

AppResult<void> hide_show_task(std::vector<std::string> ids, std::string action, std::optional<User> user) {
  const bool hide = action == "hide";
  if (!hide && action != "show") return {};
  for (const std::string& id_text : ids) {
    auto id = RecordId::parse(id_text);
    if (!id) return std::unexpected(AppError(std::move(id.error())));
    auto record = vod_get_task(*id);
    if (!record) return std::unexpected(AppError(std::move(record.error())));
    const bool is_public = (record->custom & lib::custom_public) != 0;
    if (is_public != hide) continue;
    auto admin = unwrap_user(user);
    if (!admin) return std::unexpected(std::move(admin.error()));
    TARN_INFO(target, "Admin `{}` {} `{}` (`{}`)", admin->username, hide ? "hides" : "shows",
              log::excerpt(record->title), log::excerpt(id_text));
    record->custom = static_cast<std::int16_t>(hide ? record->custom & ~lib::custom_public
                                                    : record->custom | lib::custom_public);
    auto updated = vod_update_task(std::move(*record));
    if (!updated) return std::unexpected(AppError(std::move(updated.error())));
  }
  return {};
}

}  // namespace tarn::web
