// The channel page (/admin/vod/channel/): the channel setting, one row per play channel of every resource
// site, and the edit of one item's channel code, name and weight. Items are added by the crawler; this page
// only changes them. A new channel code that another item already has is refused (empty codes may repeat,
// and an item keeps its own code even when others have it too).
//
// Thread contract: the pure functions over the setting are safe from any thread. The page and the routes are
// coroutines of the request's task; they await the web worker and render on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_web/db/web/setting.hpp"
#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// The position of the first item whose `channel_code_source` is `source`.
std::optional<std::size_t> find_channel_item(const std::vector<ChannelItem>& items, std::string_view source);

// The `channel_code_source` of an item, other than the one edited (`site_id`, `source`), whose channel code is
// `channel_code`; nothing for an empty code, for the code the edited item has already, or when no item has it.
std::optional<std::string> duplicate_channel_code(const SettingChannel& setting, std::string_view site_id,
                                                  std::string_view source, std::string_view channel_code);

// The item the form names: the site entry keyed exactly `site_id`, its first item of that source code.
ChannelItem* find_edited_item(SettingChannel& setting, std::string_view site_id, std::string_view source);

// Sets the item's weight, title and channel code, logging the edit under `username` and each change.
void edit_channel_item(ChannelItem& item, std::string_view username, std::string_view channel_code,
                       std::string_view title, std::uint16_t weight);

// --- the page ---------------------------------------------------------------------------------------------

// The page of channels after `form`, when there is one: a duplicate channel code is refused with a message;
// a form that names no item changes nothing; an edit saves the whole setting, even when nothing differed.
boost::asio::awaitable<AppResult<std::string>> channel_page(std::optional<ChannelForm> form, UserSession session,
                                                            std::string uri);

// The routes: GET shows the page; POST (behind the cross-origin check) applies the form, then shows it.
boost::asio::awaitable<Response> channel_get(Request& request, UserSession& user_session);
boost::asio::awaitable<Response> channel_post(Request& request, UserSession& user_session, ChannelForm form);

}  // namespace tarn::web
