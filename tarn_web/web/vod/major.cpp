#include "tarn_web/web/vod/major.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/func/convert.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/vod/view.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::vod::detail";

// A chain longer than this is cut: its 21st record is shown, whatever its own link says.
constexpr int max_major_links = 20;
// Minors of minors are asked for at most this many times in all.
constexpr int max_minor_requests = 21;

// The episode key of a memo: without its first episode prefix, with a leading "0" unless it has one.
std::string memo_key(std::string_view memo) {
  static constexpr std::array prefixes = {std::string_view("更新至第"), std::string_view("更新至"),
                                          std::string_view("更新第"), std::string_view("第")};
  for (std::string_view prefix : prefixes) {
    if (memo.starts_with(prefix)) {
      memo.remove_prefix(prefix.size());
      break;
    }
  }
  if (memo.starts_with('0')) return std::string(memo);
  return "0" + std::string(memo);
}

lib::LibResult<lib::Detail> public_get(const RecordId& id) {
  auto reply = make_reply<lib::LibResult<lib::Detail>>();
  return lib::request_vod_detail(lib::VodMsg::PublicGet{id, std::move(reply.first)}, lib::vod_db(),
                                 std::move(reply.second));
}

lib::LibResult<lib::Detail> get_as_stored(const RecordId& id) {
  auto reply = make_reply<lib::LibResult<lib::Detail>>();
  return lib::request_vod_detail(lib::VodMsg::Get{id, std::move(reply.first), lib::Loaded::AsStored}, lib::vod_db(),
                                 std::move(reply.second));
}

lib::LibResult<lib::Detail> update(lib::Detail record) {
  auto reply = make_reply<lib::LibResult<lib::Detail>>();
  return lib::request_vod_detail(lib::VodMsg::Update{std::move(record), std::move(reply.first)}, lib::vod_db(),
                                 std::move(reply.second));
}

lib::LibResult<std::vector<lib::Detail>> public_minors(const RecordId& major) {
  auto reply = make_reply<lib::LibResult<std::vector<lib::Detail>>>();
  return lib::request_vod_details(lib::VodMsg::PublicMinors{major.text(), std::move(reply.first)},
                                  std::move(reply.second));
}

// The record at the top of the major chain, its self-link repaired.
AppResult<lib::Detail> follow_major_chain(std::string_view id_text) {
  std::string current(id_text);
  for (int links = 0;; ++links) {
    auto id = RecordId::parse(current);
    if (!id) return std::unexpected(AppError(std::move(id.error())));
    auto record = public_get(*id);
    if (!record) return std::unexpected(AppError(std::move(record.error())));
    if (links == max_major_links) {
      TARN_WARN(target, "The chain of major is too long: {} {}", log::excerpt(record->title), record->id.text());
      return std::move(*record);
    }
    if (!record->meta.major) return std::move(*record);
    if (record->meta.major->id != current) {
      current = std::move(record->meta.major->id);
      continue;
    }
    // The record shown has been through the poster fallback; the one written back must be as stored.
    auto stored = get_as_stored(*id);
    if (!stored) return std::unexpected(AppError(std::move(stored.error())));
    stored->meta.major.reset();
    auto repaired = update(std::move(*stored));
    if (!repaired) return std::unexpected(AppError(std::move(repaired.error())));
    lib::apply_poster_fallback(*repaired);
    return std::move(*repaired);
  }
}

// The public minors of `major` and of each minor found, depth first, within the request budget.
AppResult<std::vector<lib::Detail>> collect_minors(const RecordId& major) {
  std::vector<RecordId> stack{major};
  std::vector<lib::Detail> minors;
  for (int requests = 1; !stack.empty(); ++requests) {
    RecordId next = stack.back();
    stack.pop_back();
    auto found = public_minors(next);
    if (!found) return std::unexpected(AppError(std::move(found.error())));
    for (auto& minor : *found) {
      stack.push_back(minor.id);
      minors.push_back(std::move(minor));
    }
    if (requests == max_minor_requests) break;
  }
  return minors;
}

}  // namespace

void prefer_memo(std::string& kept, std::string_view candidate) {
  if (kept == candidate) return;
  if (candidate.starts_with("已完结") || candidate.ends_with("集全") || memo_key(kept) < memo_key(candidate)) {
    kept = std::string(candidate);
  }
}

void merge_minor(lib::Detail& shown, const lib::Detail& minor) {
  lib::Data& data = shown.data;
  const lib::Data& from = minor.data;
  if (minor.updated > shown.updated) {
    shown.updated = minor.updated;
    if (data.poster.empty()) data.poster = from.poster;
  }
  if (data.published == 0) data.published = from.published;
  lib::prefer_text(data.alias, from.alias);
  lib::prefer_text(data.subtitle, from.subtitle);
  lib::prefer_text(data.summary, from.summary);
  prefer_memo(data.memo, from.memo);
  for (auto field : {&lib::Data::kind, &lib::Data::class_, &lib::Data::tag, &lib::Data::location,
                     &lib::Data::language, &lib::Data::writer, &lib::Data::director, &lib::Data::actor}) {
    lib::prefer_text(data.*field, from.*field);
  }
  if (data.douban && from.douban) {
    if (data.douban->id == 0) data.douban->id = from.douban->id;
    if (data.douban->score == 0.0f) data.douban->score = from.douban->score;
  } else if (from.douban) {
    data.douban = from.douban;
  }
  for (const auto& [site_id, source] : from.source) data.source.insert_or_assign(site_id, source);
}

std::set<std::string> merge_minors(lib::Detail& shown, std::vector<lib::Detail> minors) {
  std::set<std::string> posters{shown.data.poster};
  std::ranges::stable_sort(minors, {}, &lib::Detail::created);
  for (const auto& minor : minors) {
    merge_minor(shown, minor);
    posters.insert(minor.data.poster);
  }
  return posters;
}

std::vector<ChannelPair> playable_channel_items(const ChannelMap& channels) {
  auto pairs = sorted_channel_items(channels);
  std::erase_if(pairs, [](const ChannelPair& p) { return p.item.weight == 0 || p.item.channel_code.empty(); });
  return pairs;
}

AppResult<MajorRecord> load_major_record(std::string_view id_text) {
  auto shown = follow_major_chain(id_text);
  if (!shown) return std::unexpected(std::move(shown.error()));
  auto minors = collect_minors(shown->id);
  if (!minors) return std::unexpected(std::move(minors.error()));
  auto posters = merge_minors(*shown, std::move(*minors));
  return MajorRecord{std::move(*shown), std::move(posters)};
}

AppResult<VodView> vod_major_now(std::string_view id_text) {
  auto major = load_major_record(id_text);
  if (!major) return std::unexpected(std::move(major.error()));
  auto setting = setting_channel_now();
  if (!setting) return std::unexpected(std::move(setting.error()));
  VodView view = vod_view_from_record(std::move(major->record), playable_channel_items((*setting)->channels));
  view.posters.assign(major->posters.begin(), major->posters.end());
  return view;
}

boost::asio::awaitable<AppResult<VodView>> load_vod_major(std::string id_text) {
  auto load = blocking_task([id_text = std::move(id_text)] { return vod_major_now(id_text); });
  co_return co_await std::move(load);
}

}  // namespace tarn::web
