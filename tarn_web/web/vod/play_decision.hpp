// What the play page answers for a request (`id`, `ch`, `ep`): a redirect to an address that names a
// playable episode, the not-found page, the page itself, or (before the record is loaded) that the record is
// needed. Most requests are settled by a redirect: a missing channel, episode 0, a record reached through
// its major chain or by another text form of its id, an episode past the end, a channel the record lacks.
//
// Redirect targets are the query alone ("?id=…&ch=…&ep=…"), so the browser stays on the play page; `id` and
// `ch` go in percent-encoded as query components, so no value can add a header or a query key, while
// canonical ids and ordinary codes read unchanged. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarn_web/web/prelude/page_data.hpp"

namespace tarn::web {

struct PlayRedirect {
  int status = 303;  // 303, or 308 where the address itself was wrong (episode 0, another record id)
  std::string location;
  bool operator==(const PlayRedirect&) const = default;
};

// The record is needed to go on: load it (`load_vod_major`) and decide again with it.
struct PlayNeedsRecord {
  bool operator==(const PlayNeedsRecord&) const = default;
};

struct PlayNotFound {
  bool operator==(const PlayNotFound&) const = default;
};

// Play episode `ep` of `ch`: the page.
struct PlayEpisode {
  const SourceUrl* episode = nullptr;  // inside the view decided on
  bool operator==(const PlayEpisode&) const = default;
};

using PlayDecision = std::variant<PlayNeedsRecord, PlayRedirect, PlayNotFound, PlayEpisode>;

// "?id=<id>&ch=<ch>&ep=<ep>" with `id` and `ch` percent-encoded.
std::string play_location(std::string_view id, std::string_view ch, std::uint64_t ep);

// `rows`: the channel rows in weight order. `view`: the record's view once loaded, else nullptr. The rows of
// the table, in order: an empty `ch` goes to the first row with a channel code (303) or is not found; `ep`
// 0 goes to episode 1 (308); then the record is needed; another record's id, or another text form of it,
// goes to that id (308); no sources is not found; a known channel plays `ep`, goes to its last episode
// past the end (303), or with an empty list to the first row's channel (303) unless that is `ch` itself
// or there is none (not found); an unknown channel goes to the fallback source (303), the one of the
// heaviest channel row, ties and sources without a row by code, or is not found when its list is empty.
PlayDecision decide_play(const std::vector<ChannelRow>& rows, const VodView* view, std::string_view id,
                         std::string_view ch, std::uint64_t ep);

}  // namespace tarn::web
