#include "tarn_web/web/index.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "tarn_web/web/vod/view.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view left_out_kind = "伦理";

}  // namespace

std::vector<IndexVod> latest_index_vods(std::vector<lib::Detail> records) {
  std::vector<IndexVod> rows;
  rows.reserve(std::min(records.size(), home_list_size));
  for (auto& record : records) {
    if (rows.size() == home_list_size) break;
    lib::Data& data = record.data;
    if (shown_kind(data).find(left_out_kind) != std::string::npos) continue;
    std::string kind = shown_kind(data);
    rows.push_back({
        .id = record.id.text(),
        .title = std::move(record.title),
        .updated = record.updated,
        .poster = std::move(data.poster),
        .summary = std::move(data.summary),
        .memo = std::move(data.memo),
        .kind = std::move(kind),
        .tag = std::move(data.tag),
        .location = std::move(data.location),
        .language = std::move(data.language),
        .writer = std::move(data.writer),
        .director = std::move(data.director),
        .actor = std::move(data.actor),
        .douban = douban_view(data.douban),
    });
  }
  return rows;
}

}  // namespace tarn::web
