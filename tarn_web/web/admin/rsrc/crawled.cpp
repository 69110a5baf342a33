#include "tarn_web/web/admin/rsrc/crawled.hpp"

#include <algorithm>
#include <utility>

#include "tarn_lib/db/rsrc/request.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

// The member `name` of a JSON object; a raw value keeps one member per name.
const lib::json::Value* member(const lib::json::RawJson& json, std::string_view name) {
  const auto* object = json.value().get<lib::json::Object>();
  if (!object) return nullptr;
  auto found = std::ranges::find(*object, name, &lib::json::Member::first);
  return found == object->end() ? nullptr : &found->second;
}

const std::int64_t* integer_member(const lib::json::RawJson& json, std::string_view name) {
  const lib::json::Value* value = member(json, name);
  return value ? value->get<std::int64_t>() : nullptr;
}

const std::string* string_member(const lib::json::RawJson& json, std::string_view name) {
  const lib::json::Value* value = member(json, name);
  return value ? value->get<std::string>() : nullptr;
}

}  // namespace

std::string crawled_member_text(const lib::Crawled& item, std::string_view name) {
  if (const std::string* text = string_member(item.data.detail.json, name)) return *text;
  if (const std::string* text = string_member(item.data.list.json, name)) return *text;
  return {};
}

std::int64_t crawled_douban_id(const lib::Crawled& item) {
  if (const std::int64_t* id = integer_member(item.data.detail.json, "vod_douban_id")) return *id;
  if (const std::int64_t* id = integer_member(item.data.list.json, "vod_douban_id")) return *id;
  return 0;
}

std::vector<CrawledRow> crawled_rows(const std::vector<lib::Crawled>& items, const std::vector<lib::Site>& sites) {
  std::vector<CrawledRow> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    const std::int64_t douban_id = crawled_douban_id(item);
    auto site = std::ranges::find(sites, item.site_id, &lib::Site::id);
    rows.push_back({
        .id = item.id.text(),
        .modified = item.modified,
        .created = item.created,
        .updated = item.updated,
        .title = item.title,
        .kind = crawled_member_text(item, "type_name"),
        .memo = crawled_member_text(item, "vod_remarks"),
        .site = {.title = site == sites.end() ? std::string() : site->title},
        .douban = {.id = douban_id == 0 ? std::string() : std::to_string(douban_id),
                   .score = crawled_member_text(item, "vod_douban_score")},
    });
  }
  return rows;
}

lib::LibResult<std::vector<lib::Crawled>> crawled_list_task(std::string kw, std::uint64_t offset,
                                                            std::uint64_t limit) {
  auto reply = make_reply<lib::LibResult<std::vector<lib::Crawled>>>();
  if (kw.empty())
    return lib::request_crawled_list(lib::CrawledMsg::Latest{offset, limit, std::move(reply.first)},
                                     std::move(reply.second));
  return lib::request_crawled_list(lib::CrawledMsg::Search{offset, limit, std::move(kw), std::move(reply.first)},
                                   std::move(reply.second));
}

lib::LibResult<std::uint64_t> crawled_count_task(std::int64_t window) {
  auto reply = make_reply<lib::LibResult<std::uint64_t>>();
  return lib::request_crawled_count(lib::CrawledMsg::Count{window, std::move(reply.first)}, std::move(reply.second));
}

}  // namespace tarn::web
