// The channel helpers: the channel setting (per resource site, the play-source codes a site sends mapped to
// this catalogue's channel codes, with a display name and a weight) turned into what pages show. The public
// video pages list `ChannelView`s and pick a record's play sources by `ChannelPair`s; the admin pages list
// `ChannelRow`s. Everything comes in weight order, largest first, and equal weights keep the setting's order
// (site id text, then item order), so the same setting always gives the same order.
//
// The channel setting is read as the web worker publishes it (setting_msg.hpp), and the public pages read the
// live sites as the resource worker publishes them, which is what asking the workers would give; only before
// a first publication is a worker asked.
//
// Thread contract: the pure functions are safe from any thread. The `*_now` functions block on the workers:
// call them on the blocking pool. The coroutines run on the asynchronous runtime and run those round trips
// on the blocking pool, or await the web worker.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/db/web/setting.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/prelude/page_data.hpp"

namespace tarn::web {

using ChannelMap = std::map<std::string, ChannelValue>;

// One item of the channel setting with the key of its site, as stored.
struct ChannelPair {
  std::string site_id;
  ChannelItem item;
};

// Every item of the setting, by weight; nothing looked up, nothing filtered.
std::vector<ChannelPair> sorted_channel_items(const ChannelMap& channels);

// One row per item of a site in `sites` (the key parsed as a record id, so its case does not matter), by
// weight. Entries of sites that are gone and entries without items give no row; a key that is no id text
// fails the whole call with AppError::Uuid.
AppResult<std::vector<ChannelRow>> channel_rows_of_sites(const ChannelMap& channels,
                                                         const std::vector<lib::Site>& sites);

// Code and title of each row, same order; nothing filtered or merged.
std::vector<ChannelView> channel_views_from_rows(std::vector<ChannelRow> rows);

// Every live resource site in storage order. Blocks on the resource worker: run it on the blocking pool.
lib::LibResult<std::vector<lib::Site>> all_sites_task();

// `all_sites_task` on the blocking pool, awaited.
boost::asio::awaitable<AppResult<std::vector<lib::Site>>> load_all_sites();

using SharedSettingChannel = std::shared_ptr<const SettingChannel>;

// The stored channel setting (an empty one is created when there is none yet): the worker's publication, or
// its answer when it has published none; a row whose data does not fit is AppError::Json.
boost::asio::awaitable<AppResult<SharedSettingChannel>> load_setting_channel();
AppResult<SharedSettingChannel> setting_channel_now();

// `channel_rows_of_sites` with the sites loaded afresh. `channels` must outlive the await.
boost::asio::awaitable<AppResult<std::vector<ChannelRow>>> join_channels_with_sites(const ChannelMap& channels);

// The rows of `setting` with the live sites as the resource worker publishes them (asked of it before its
// first publication). Blocks on the resource worker only then.
AppResult<std::vector<ChannelRow>> channels_now(const SettingChannel& setting);
// The same for the stored setting, on the blocking pool.
boost::asio::awaitable<AppResult<std::vector<ChannelRow>>> load_channels();

}  // namespace tarn::web
