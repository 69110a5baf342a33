/*
 * Turns the channel setting into lists sorted by weight and joins them with the resource sites.
 * The setting and the sites are taken from the workers' publications when those exist; only
 * otherwise is the worker asked, by a message round trip. The `*_now` functions do the blocking
 * work, and the coroutines either await the web worker or run that work through `blocking_task`.
 */
#include "tarn_web/web/vod/channel.hpp"

#include <algorithm>
#include <utility>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

// Every live site: the resource database has no more than this many in any catalogue worth the name.
constexpr std::uint64_t all_sites_limit = 65535;

// Largest weight first; a stable sort keeps the collected order among equal weights.
template <class T, class Weight>
void sort_by_weight(std::vector<T>& list, Weight weight) {
  // The `>` comparison puts the largest weight first. For example, weights [5, 9, 5] come out as 9
  // and then the two 5s in their collected order.
  std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) { return weight(a) > weight(b); });
}

// The worker publishes before it answers, so after an answer its publication is there; should a later
// failure have withdrawn it, the answered row is parsed here.
PublishedChannel published_of(const WebSetting& row) {
  // A present publication wins over the answered row.
  if (PublishedChannel published = published_setting_channel()) return published;
  return std::make_shared<const AppResult<SettingChannel>>(deserialize_setting_channel(row.data));
}

AppResult<SharedSettingChannel> shared_channel(const PublishedChannel& published) {
  // An error publication is returned as its error, copied out of the shared result.
  if (!*published) return std::unexpected(published->error());
  // The aliasing constructor shares ownership of the whole published result but points at the
  // setting inside it, so the setting lives as long as any holder.
  return SharedSettingChannel(published, &**published);
}

}  // namespace

// Collects in map order, which is site-id text and then item order; the stable sort keeps that
// order among equal weights.
std::vector<ChannelPair> sorted_channel_items(const ChannelMap& channels) {
  std::vector<ChannelPair> pairs;
  for (const auto& [site_id, value] : channels) {
    for (const auto& item : value.items) pairs.push_back({site_id, item});
  }
  sort_by_weight(pairs, [](const ChannelPair& p) { return p.item.weight; });
  return pairs;
}

AppResult<std::vector<ChannelRow>> channel_rows_of_sites(const ChannelMap& channels,
                                                         const std::vector<lib::Site>& sites) {
  std::vector<ChannelRow> rows;
  for (const auto& [site_id, value] : channels) {
    auto id = RecordId::parse(site_id);
    // One bad key fails the whole call; rows collected so far are dropped.
    if (!id) return std::unexpected(AppError(std::move(id.error())));
    auto site = std::ranges::find(sites, *id, &lib::Site::id);
    // Entries for sites missing from `sites` are skipped without error.
    if (site == sites.end()) continue;
    for (const auto& item : value.items) {
      rows.push_back({
          .site_id = site_id,
          .site_title = site->title,
          .channel_code_source = item.channel_code_source,
          .channel_code = item.channel_code,
          .title = item.title,
          .weight = item.weight,
      });
    }
  }
  sort_by_weight(rows, [](const ChannelRow& r) { return r.weight; });
  return rows;
}

std::vector<ChannelView> channel_views_from_rows(std::vector<ChannelRow> rows) {
  std::vector<ChannelView> views;
  views.reserve(rows.size());
  // `rows` is taken by value, so its strings are moved out rather than copied.
  for (auto& row : rows) views.push_back({.code = std::move(row.channel_code), .title = std::move(row.title)});
  return views;
}

lib::LibResult<std::vector<lib::Site>> all_sites_task() {
  return lib::request_sites([](lib::SitesReply reply) {
    // Asks for the site list bounded by `all_sites_limit`.
    return lib::RsrcMsg::List{0, all_sites_limit, std::move(reply)};
  });
}

boost::asio::awaitable<AppResult<std::vector<lib::Site>>> load_all_sites() {
  // `all_sites_task` blocks, so it runs on the blocking pool and is awaited here.
  auto pending = blocking_task(all_sites_task);
  co_return co_await std::move(pending);
}

boost::asio::awaitable<AppResult<SharedSettingChannel>> load_setting_channel() {
  PublishedChannel published = published_setting_channel();
  // Only before the worker's first publication is the setting requested.
  if (!published) {
    auto request = request_setting([](SettingReply reply) {
      return SettingMsg::Get{SettingCode::Channel, std::move(reply)};
    });
    SettingResult row = co_await std::move(request);
    if (!row) co_return std::unexpected(std::move(row.error()));
    published = published_of(*row);
  }
  co_return shared_channel(published);
}

AppResult<SharedSettingChannel> setting_channel_now() {
  PublishedChannel published = published_setting_channel();
  if (!published) {
    // Three handlers: the first builds the request, the second turns an unsent message into
    // `SendWeb` carrying that message, and the third turns a missing reply into `Recv`.
    SettingResult row = lib::round_trip<SettingResult>(
        web_db(),
        [](SettingReply reply) {
          return WebMsg::Setting{SettingMsg::Get{.code = SettingCode::Channel, .reply = std::move(reply)}};
        },
        [](WebMsg unsent) -> SettingResult {
          return std::unexpected(AppError(AppError::SendWeb{std::make_shared<WebMsg>(std::move(unsent))}));
        },
        []() -> SettingResult { return std::unexpected(AppError(AppError::Recv{})); });
    if (!row) return std::unexpected(std::move(row.error()));
    published = published_of(*row);
  }
  return shared_channel(published);
}

boost::asio::awaitable<AppResult<std::vector<ChannelRow>>> join_channels_with_sites(const ChannelMap& channels) {
  // `channels` is read after this await, so the caller's map must still exist when it resumes.
  auto load = load_all_sites();
  AppResult<std::vector<lib::Site>> sites = co_await std::move(load);
  if (!sites) co_return std::unexpected(std::move(sites.error()));
  co_return channel_rows_of_sites(channels, *sites);
}

AppResult<std::vector<ChannelRow>> channels_now(const SettingChannel& setting) {
  // Published sites are used as they are, with no round trip.
  if (auto published = lib::published_sites()) return channel_rows_of_sites(setting.channels, *published);
  auto sites = all_sites_task();
  if (!sites) return std::unexpected(AppError(std::move(sites.error())));
  return channel_rows_of_sites(setting.channels, *sites);
}

boost::asio::awaitable<AppResult<std::vector<ChannelRow>>> load_channels() {
  // Reads the setting and joins it with the sites in one job, so the request leaves the runtime
  // once.
  auto load = blocking_task([]() -> AppResult<std::vector<ChannelRow>> {
    auto setting = setting_channel_now();
    if (!setting) return std::unexpected(std::move(setting.error()));
    return channels_now(**setting);
  });
  co_return co_await std::move(load);
}

}  // namespace tarn::web
