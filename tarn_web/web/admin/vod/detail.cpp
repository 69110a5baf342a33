#include "tarn_web/web/admin/vod/detail.hpp"

#include <set>
#include <utility>

#include "tarn_lib/db/vod/request.hpp"
#include "tarn_web/web/admin/vod/index.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::vod::detail";

// As many links as the public detail page follows.
constexpr int max_major_links = 20;

}  // namespace

lib::LibResult<std::vector<lib::Detail>> vod_minors_task(std::string major_id) {
  auto reply = make_reply<lib::LibResult<std::vector<lib::Detail>>>();
  return lib::request_vod_details(lib::VodMsg::PublicMinors{std::move(major_id), std::move(reply.first)},
                                  std::move(reply.second));
}

AppResult<bool> major_chain_reaches(const lib::Detail& major, const RecordId& id) {
  std::set<RecordId> seen{major.id};
  std::optional<lib::Major> link = major.meta.major;
  for (int followed = 0; link && followed < max_major_links; ++followed) {
    auto next_id = RecordId::parse(link->id);
    if (!next_id) return false;
    if (*next_id == id) return true;
    if (!seen.insert(*next_id).second) return false;
    auto next = vod_get_task(*next_id);
    if (!next) {
      const sql::SqlError* db = next.error().database();
      if (db && db->is_no_rows()) return false;
      return std::unexpected(AppError(std::move(next.error())));
    }
    link = std::move(next->meta.major);
  }
  return false;
}

AppResult<lib::Detail> apply_major_id(lib::Detail record, const std::string& major_id) {
  if (major_id.empty()) {
    if (!record.meta.major) return record;
    TARN_DEBUG(target, "Remove {} major ID `{}`", log::excerpt(record.title), log::excerpt(record.meta.major->id));
    record.meta.major.reset();
    auto updated = vod_update_task(std::move(record));
    if (!updated) return std::unexpected(AppError(std::move(updated.error())));
    return std::move(*updated);
  }

  auto new_id = RecordId::parse(major_id);
  if (!new_id) return std::unexpected(AppError(std::move(new_id.error())));
  auto major = vod_get_task(*new_id);
  if (!major) return std::unexpected(AppError(std::move(major.error())));
  // The record's own id counts in any of its text forms; the current major only as the very text stored.
  if (*new_id == record.id || (record.meta.major && record.meta.major->id == major_id)) return record;
  auto loop = major_chain_reaches(*major, record.id);
  if (!loop) return std::unexpected(std::move(loop.error()));
  if (*loop) return record;

  if (record.meta.major) {
    TARN_DEBUG(target, "Set {} major ID `{}` -> `{}`", log::excerpt(record.title),
               log::excerpt(record.meta.major->id), log::excerpt(major_id));
  } else {
    TARN_DEBUG(target, "Set {} major ID `{}`", log::excerpt(record.title), log::excerpt(major_id));
  }
  record.meta.major = lib::Major{major_id};
  auto updated = vod_update_task(std::move(record));
  if (!updated) return std::unexpected(AppError(std::move(updated.error())));
  return std::move(*updated);
}

std::vector<MinorView> minor_views(const std::vector<lib::Detail>& records) {
  std::vector<MinorView> views;
  views.reserve(records.size());
  for (const auto& record : records) views.push_back({.id = record.id.text(), .title = record.title});
  return views;
}

}  // namespace tarn::web
