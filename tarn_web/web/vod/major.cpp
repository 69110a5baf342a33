/*
 * Builds the page record of a public video by merging its minors into the record the video worker
 * returns. `load_major_record` sends one request and gets back the shown record and its minors.
 * `merge_minors` then folds the minors in, oldest `created` first, through `merge_minor` and
 * `prefer_memo`. It keeps each site's play lists from the last minor that has them.
 * `vod_major_now` adds the playable channels of the stored setting to build the view, and
 * `load_vod_major` runs that on the blocking pool.
 */
#include "tarn_web/web/vod/major.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "tarn_lib/catalogue/convert.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/vod/view.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

// The episode key of a memo: without its first episode prefix, with a leading "0" unless it has one.
std::string memo_key(std::string_view memo) {
  // Each longer prefix comes before the shorter ones it begins with, and the loop stops at the
  // first match, so at most one prefix is removed. For example, "更新至第5集" becomes "5集".
  static constexpr std::array prefixes = {std::string_view("更新至第"), std::string_view("更新至"),
                                          std::string_view("更新第"), std::string_view("第")};
  for (std::string_view prefix : prefixes) {
    if (memo.starts_with(prefix)) {
      memo.remove_prefix(prefix.size());
      break;
    }
  }
  // Built by appending: g++ 12 misreads "0" + std::string(memo) in a release build as an overlapping copy.
  std::string key(memo.starts_with('0') ? 0 : 1, '0');
  key.append(memo);
  return key;
}

// A chain id text that is no id text is the page's own `AppError::Uuid`; every other failure is the
// catalogue's.
AppError major_error(lib::LibError error) {
  if (auto* uuid = std::get_if<lib::LibError::Uuid>(&error.value)) return AppError(std::move(uuid->error));
  return AppError(std::move(error));
}

}  // namespace

void prefer_memo(std::string& kept, std::string_view candidate) {
  if (kept == candidate) return;
  // A finished candidate wins whatever its key. Otherwise the strict `<` keeps `kept` on equal
  // keys. An empty `kept` has the key "0", so a candidate "第7集" (key "07集") replaces it.
  if (candidate.starts_with("已完结") || candidate.ends_with("集全") || memo_key(kept) < memo_key(candidate)) {
    kept = std::string(candidate);
  }
}

void merge_minor(lib::Detail& shown, const lib::Detail& minor) {
  lib::Data& data = shown.data;
  const lib::Data& from = minor.data;
  // The poster is filled only from a minor updated strictly later, never from an older one.
  if (minor.updated > shown.updated) {
    shown.updated = minor.updated;
    if (data.poster.empty()) data.poster = from.poster;
  }
  // A `published` of 0 counts as missing, so the first minor in merge order with a date supplies
  // it.
  if (data.published == 0) data.published = from.published;
  lib::prefer_text(data.alias, from.alias);
  lib::prefer_text(data.subtitle, from.subtitle);
  lib::prefer_text(data.summary, from.summary);
  prefer_memo(data.memo, from.memo);
  // Member pointers apply the same `prefer_text` rule to each text field in turn.
  for (auto field : {&lib::Data::kind, &lib::Data::class_, &lib::Data::tag, &lib::Data::location, &lib::Data::language,
                     &lib::Data::writer, &lib::Data::director, &lib::Data::actor}) {
    lib::prefer_text(data.*field, from.*field);
  }
  // When both records have a rating, each zero part is filled separately. When only the minor has
  // one, it is copied whole. Otherwise the rating stays as it is.
  if (data.douban && from.douban) {
    if (data.douban->id == 0) data.douban->id = from.douban->id;
    if (data.douban->score == 0.0f) data.douban->score = from.douban->score;
  } else if (from.douban) {
    data.douban = from.douban;
  }
}

MajorRecord merge_minors(lib::Detail shown, lib::SharedDetails minors) {
  MajorRecord major{.record = std::move(shown), .sources = {}, .minors = std::move(minors), .posters = {}};
  // This is the poster as loaded, before any minor can fill an empty one.
  major.posters.insert(major.record.data.poster);
  // The sort is ascending and stable, so later-created minors merge last. Their `insert_or_assign`
  // calls then override earlier minors for the same site.
  std::ranges::stable_sort(major.minors, {}, [](const auto& minor) { return minor->created; });
  for (const auto& minor : major.minors) {
    merge_minor(major.record, *minor);
    // These are pointers into the records that `major.minors` holds, so `sources` stays valid only
    // while those minors live.
    for (const auto& [site_id, source] : minor->data.source) major.sources.insert_or_assign(site_id, &source);
    major.posters.insert(minor->data.poster);
  }
  return major;
}

std::vector<ChannelPair> playable_channel_items(const ChannelMap& channels) {
  auto pairs = sorted_channel_items(channels);
  std::erase_if(pairs, [](const ChannelPair& p) { return p.item.weight == 0 || p.item.channel_code.empty(); });
  return pairs;
}

AppResult<MajorRecord> load_major_record(std::string_view id_text) {
  auto found = lib::request_public_major([&](lib::PublicMajorReply reply) {
    return lib::VodMsg::PublicMajor{std::string(id_text), std::move(reply)};
  });
  if (!found) return std::unexpected(major_error(std::move(found.error())));
  return merge_minors(std::move(found->shown), std::move(found->minors));
}

AppResult<VodView> vod_major_now(std::string_view id_text) {
  auto major = load_major_record(id_text);
  if (!major) return std::unexpected(std::move(major.error()));
  // The setting is read only after the record loads, so a missing record fails first.
  auto setting = setting_channel_now();
  if (!setting) return std::unexpected(std::move(setting.error()));
  VodView view =
      vod_view_from_record(std::move(major->record), playable_channel_items((*setting)->channels), major->sources);
  // The set yields the posters in sorted, unique order, not in merge order.
  view.posters.assign(major->posters.begin(), major->posters.end());
  return view;
}

boost::asio::awaitable<AppResult<VodView>> load_vod_major(std::string id_text) {
  // The lambda owns the text, so the view passed to `vod_major_now` stays alive while the job runs
  // on the pool.
  auto load = blocking_task([id_text = std::move(id_text)] { return vod_major_now(id_text); });
  co_return co_await std::move(load);
}

}  // namespace tarn::web
