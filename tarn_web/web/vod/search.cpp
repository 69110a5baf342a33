#include "tarn_web/web/vod/search.hpp"

#include <limits>
#include <utility>

#include "tarn_web/web/vod/view.hpp"

namespace tarn::web {

SearchOffsets search_offsets(std::uint64_t offset, std::size_t answered) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  SearchOffsets offsets;
  if (answered >= search_page_size) offsets.next = offset > max - search_page_size ? max : offset + search_page_size;
  if (offset >= search_page_size) offsets.prev = offset - search_page_size;
  return offsets;
}

std::vector<SearchVod> search_vods(std::vector<lib::Detail> records) {
  std::vector<SearchVod> vods;
  vods.reserve(records.size());
  for (auto& record : records) {
    lib::Data& data = record.data;
    std::string kind = shown_kind(data);
    vods.push_back({
        .id = record.id.text(),
        .title = std::move(record.title),
        .poster = std::move(data.poster),
        .memo = std::move(data.memo),
        .summary = std::move(data.summary),
        .kind = std::move(kind),
        .updated = record.updated,
        .douban = douban_view(data.douban),
    });
  }
  return vods;
}

}  // namespace tarn::web
