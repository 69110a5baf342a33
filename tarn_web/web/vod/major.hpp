// The record a public video page shows: `load_vod_major` has the video worker follow the major chain of the
// asked-for record (at most 20 links), repair a record that names itself as its major and collect its public
// minors and theirs (at most 21 lists), all in one request (tarn_lib/db/vod/major.hpp); then it merges them in
// creation order and builds the view with the play sources of the channels that have a weight and a code.
// The view's `id` tells which record that is.
//
// The merge rules are pure functions, safe from any thread. `load_major_record` and `vod_major_now` block on
// the video worker (run them on the blocking pool); `load_vod_major` is a coroutine of the asynchronous
// runtime that runs `vod_major_now` there.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/db/vod/msg.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "tarn_web/web/vod/view.hpp"

namespace tarn::web {

// The episode rule for the memo of a shown record (`kept`) and of one of its minors: a finished candidate
// ("已完结…", "…集全") wins, otherwise the later episode by the key of each memo.
void prefer_memo(std::string& kept, std::string_view candidate);

// Merges one minor into the shown record, play lists aside (`merge_minors` points to them): the later update
// time (and with it an empty poster filled), a missing publication date, the longer texts (`prefer_text`),
// the memo by `prefer_memo`, the missing parts of the rating.
void merge_minor(lib::Detail& shown, const lib::Detail& minor);

// The pairs that may give a public page a play source: a weight other than 0 and a channel code.
std::vector<ChannelPair> playable_channel_items(const ChannelMap& channels);

// The shown record, merged, and its posters.
struct MajorRecord {
  lib::Detail record;  // with its minors' times, texts and rating; its own play lists
  // Each resource site's play lists of the latest-created minor that has the site, which replace the
  // record's own for that site whole: inside `minors`, not copied.
  SiteSources sources;
  lib::SharedDetails minors;  // oldest `created` first
  std::set<std::string> posters;
};

// Merges the minors into the shown record, oldest `created` first (stable), and gathers the poster of the
// shown record as loaded with those of every minor, each once.
MajorRecord merge_minors(lib::Detail shown, lib::SharedDetails minors);

// The major chain, the self-major repair, the minors (one request to the video worker, which this blocks
// on) and the merge. A chain id that is no id text is AppError::Uuid; a record on the chain that is not live
// and public is the catalogue's no-row error (the not-found page).
AppResult<MajorRecord> load_major_record(std::string_view id_text);

// `load_major_record`, then the view with the playable channels of the stored setting.
AppResult<VodView> vod_major_now(std::string_view id_text);
boost::asio::awaitable<AppResult<VodView>> load_vod_major(std::string id_text);

}  // namespace tarn::web
