/*
 * Serves the admin channel page by reading the channel setting from the setting worker, applying
 * at most one form edit, saving the whole setting back, then joining the channels with their sites
 * and rendering. The duplicate check runs first, and the item lookup runs only when there is no
 * clash, so a refused form never touches the setting. `find_channel_item` is the lookup by source
 * code that both the duplicate check and the edit use. Within `channel_page`, the read, the save
 * and the re-read of the saved row run strictly in that order.
 */
#include "tarn_web/web/admin/vod/channel.hpp"

#include <fmt/format.h>

#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::vod::channel";

}  // namespace

// This is a linear scan that returns the first match, so when a list holds two items with the same
// source code, only the first can ever be found or edited.
std::optional<std::size_t> find_channel_item(const std::vector<ChannelItem>& items, std::string_view source) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].channel_code_source == source) return i;
  return std::nullopt;
}

std::optional<std::string> duplicate_channel_code(const SettingChannel& setting, std::string_view site_id,
                                                  std::string_view source, std::string_view channel_code) {
  // Returning here for an empty code is what lets any number of items leave their code empty.
  if (channel_code.empty()) return std::nullopt;
  // The crawler gives every list its site's source code as channel code, and sites share codes such as
  // "m3u8": a code the edited item keeps is no new duplicate, or its name and weight could never change.
  if (auto site = setting.channels.find(std::string(site_id)); site != setting.channels.end()) {
    // This looks up the edited item the same way `find_edited_item` does, so it is the item the
    // edit would change.
    auto at = find_channel_item(site->second.items, source);
    if (at && site->second.items[*at].channel_code == channel_code) return std::nullopt;
  }
  // This scans every site, not only the edited one. For example, editing site A's "m3u8" item to
  // code "x" while site B's "flv" item has "x" returns "flv": the answer is the clashing item's
  // source code, not its site.
  for (const auto& [key, value] : setting.channels) {
    for (const auto& item : value.items) {
      if (item.channel_code != channel_code) continue;
      // A match counts only when it is another item, with a different source or in a different
      // site.
      if (item.channel_code_source != source || key != site_id) return item.channel_code_source;
    }
  }
  return std::nullopt;
}

// The pointer points into `setting.channels`, so it stays valid only while that map and its item
// vectors are not changed. A null answer means the page shows the setting unchanged.
ChannelItem* find_edited_item(SettingChannel& setting, std::string_view site_id, std::string_view source) {
  auto site = setting.channels.find(std::string(site_id));
  if (site == setting.channels.end()) return nullptr;
  auto at = find_channel_item(site->second.items, source);
  return at ? &site->second.items[*at] : nullptr;
}

void edit_channel_item(ChannelItem& item, std::string_view username, std::string_view channel_code,
                       std::string_view title, std::uint16_t weight) {
  TARN_INFO(target, "Admin `{}` is editing channel {}", username, log::excerpt(item.channel_code));
  // Each field is compared first, so only real changes are logged. The caller saves the setting
  // even when nothing changed.
  if (item.weight != weight) {
    TARN_INFO(target, "Edit weight `{}` -> `{}`", item.weight, weight);
    item.weight = weight;
  }
  if (item.title != title) {
    TARN_INFO(target, "Edit title `{}` -> `{}`", log::excerpt(item.title), log::excerpt(title));
    item.title = std::string(title);
  }
  if (item.channel_code != channel_code) {
    TARN_INFO(target, "Edit channel code `{}` -> `{}`", log::excerpt(item.channel_code), log::excerpt(channel_code));
    item.channel_code = std::string(channel_code);
  }
}

boost::asio::awaitable<AppResult<std::string>> channel_page(std::optional<ChannelForm> form, UserSession session,
                                                            std::string uri) {
  // The reply is carried inside the message, and the worker answers through it when the awaited
  // request resumes.
  auto get = request_setting([](SettingReply reply) {
    return SettingMsg::Get{SettingCode::Channel, std::move(reply)};
  });
  SettingResult row = co_await std::move(get);
  // A failed read fails the whole page; no form is applied.
  if (!row) co_return std::unexpected(std::move(row.error()));
  AppResult<SettingChannel> setting = deserialize_setting_channel(row->data);
  if (!setting) co_return std::unexpected(std::move(setting.error()));

  // This title stands unless a clash replaces it below.
  std::string title = "线路设置";
  std::string err_msg;
  if (form) {
    auto clash = duplicate_channel_code(*setting, form->site_id, form->channel_code_source, form->channel_code);
    // Skipping the lookup on a clash keeps `item` null, so neither branch below writes anything.
    ChannelItem* item = clash ? nullptr : find_edited_item(*setting, form->site_id, form->channel_code_source);
    if (clash) {
      title = "线路";
      err_msg = fmt::format("与 {} 的线路编码重复", *clash);
    } else if (item) {
      // The user is checked only when an edit will happen. A form that clashes or names no item
      // needs no signed-in admin.
      auto admin = unwrap_user(session.user());
      if (!admin) co_return std::unexpected(std::move(admin.error()));
      edit_channel_item(*item, admin->username, form->channel_code, form->title, form->weight);
      AppResult<lib::json::Value> data = setting_channel_to_json(*setting);
      if (!data) co_return std::unexpected(std::move(data.error()));
      // Only `data` is replaced; the rest of the row read above stays as it was for the save.
      row->data = std::move(*data);
      // The lambda moves `*row` into the message, so `row` is not used after this point; the page
      // works from `saved` instead.
      auto save = request_setting([&](SettingReply reply) {
        return SettingMsg::Save{std::move(*row), std::move(reply)};
      });
      SettingResult saved = co_await std::move(save);
      if (!saved) co_return std::unexpected(std::move(saved.error()));
      // The page is rebuilt from what the worker stored, not from the edited copy in memory.
      setting = deserialize_setting_channel(saved->data);
      if (!setting) co_return std::unexpected(std::move(setting.error()));
    }
  }

  // The join runs on every path, so on a clash the page still lists the stored channels alongside
  // the message.
  auto join = join_channels_with_sites(setting->channels);
  AppResult<std::vector<ChannelRow>> rows = co_await std::move(join);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  ChannelPage page{.com = build_com_from_uri(uri, session, std::move(title)),
                   .channels = std::move(*rows),
                   .err_msg = std::move(err_msg)};
  auto render = render_channel_page(std::move(page));
  co_return co_await std::move(render);
}

boost::asio::awaitable<Response> channel_get(Request& request, UserSession& user_session) {
  // GET passes no form, so it only reads and renders.
  auto page = channel_page(std::nullopt, user_session, std::string(request.target()));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

boost::asio::awaitable<Response> channel_post(Request& request, UserSession& user_session, ChannelForm form) {
  auto page = channel_page(std::move(form), user_session, std::string(request.target()));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

}  // namespace tarn::web
