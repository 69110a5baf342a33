#include "tarn_web/web/vod/play_decision.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "tarn_web/web/prelude/lua_helpers.hpp"

namespace tarn::web {
namespace {

PlayRedirect see_other(std::string_view id, std::string_view ch, std::uint64_t ep) {
  return {303, play_location(id, ch, ep)};
}

PlayRedirect permanent(std::string_view id, std::string_view ch, std::uint64_t ep) {
  return {308, play_location(id, ch, ep)};
}

// The weight of the heaviest row of a channel code; none when no row has it (its site is gone).
std::optional<std::uint16_t> channel_weight(const std::vector<ChannelRow>& rows, std::string_view code) {
  std::optional<std::uint16_t> weight;
  for (const auto& row : rows) {
    if (row.channel_code == code && (!weight || row.weight > *weight)) weight = row.weight;
  }
  return weight;
}

// The source an unknown channel falls back to: the heaviest channel's, ties by code (the map's order), a
// source without a row after every one with a row. `sources` is not empty.
const std::pair<const std::string, VodSourceView>& fallback_source(
    const std::vector<ChannelRow>& rows, const std::map<std::string, VodSourceView>& sources) {
  auto best = sources.begin();
  auto best_weight = channel_weight(rows, best->first);
  for (auto it = std::next(sources.begin()); it != sources.end(); ++it) {
    auto weight = channel_weight(rows, it->first);
    if (weight && (!best_weight || *weight > *best_weight)) {
      best = it;
      best_weight = weight;
    }
  }
  return *best;
}

}  // namespace

std::string play_location(std::string_view id, std::string_view ch, std::uint64_t ep) {
  return fmt::format("?id={}&ch={}&ep={}", url_enc(id), url_enc(ch), ep);
}

PlayDecision decide_play(const std::vector<ChannelRow>& rows, const VodView* view, std::string_view id,
                         std::string_view ch, std::uint64_t ep) {
  if (ch.empty()) {
    auto row = std::ranges::find_if(rows, [](const ChannelRow& r) { return !r.channel_code.empty(); });
    if (row == rows.end()) return PlayNotFound{};
    return see_other(id, row->channel_code, ep);
  }
  if (ep == 0) return permanent(id, ch, 1);
  if (view == nullptr) return PlayNeedsRecord{};
  if (view->id != id) return permanent(view->id, ch, ep);
  if (view->sources.empty()) return PlayNotFound{};

  auto known = view->sources.find(std::string(ch));
  if (known != view->sources.end()) {
    const auto& list = known->second.urls;
    if (ep <= list.size()) return PlayEpisode{&list[ep - 1]};
    if (!list.empty()) return see_other(view->id, ch, list.size());
    if (rows.empty() || rows.front().channel_code == ch) return PlayNotFound{};
    return see_other(view->id, rows.front().channel_code, ep);
  }

  const auto& fallback = fallback_source(rows, view->sources);
  const auto& list = fallback.second.urls;
  if (list.empty()) return PlayNotFound{};
  return see_other(view->id, fallback.first, std::min<std::uint64_t>(ep, list.size()));
}

}  // namespace tarn::web
