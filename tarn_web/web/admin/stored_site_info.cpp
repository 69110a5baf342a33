/*
 * Reads and writes the site information setting row through request_setting messages. Each
 * answered row is turned into a StoredSiteInfo by deserialising its data. Loading sends a Get for
 * SettingCode::SiteInfo. Saving serialises the record into the row's data, sends a Save, and reads
 * the answered row again, so callers hold what was stored. apply_sign_up_switch calls the save
 * only when the flag changes.
 */
#include "tarn_web/web/admin/stored_site_info.hpp"

#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "util/log/log.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

AppResult<StoredSiteInfo> read_row(WebSetting row) {
  auto info = deserialize_setting_site_info(row.data);
  // If the row's data does not deserialise, the caller gets that error instead of a record.
  if (!info) return std::unexpected(std::move(info.error()));
  return StoredSiteInfo{std::move(row), std::move(*info)};
}

}  // namespace

boost::asio::awaitable<AppResult<StoredSiteInfo>> load_stored_site_info() {
  auto request = request_setting([](SettingReply reply) {
    return SettingMsg::Get{SettingCode::SiteInfo, std::move(reply)};
  });
  SettingResult row = co_await std::move(request);
  if (!row) co_return std::unexpected(std::move(row.error()));
  co_return read_row(std::move(*row));
}

boost::asio::awaitable<AppResult<StoredSiteInfo>> save_stored_site_info(WebSetting row, SettingSiteInfo info) {
  auto data = setting_site_info_to_json(info);
  // A serialisation failure returns before any Save message is built, so nothing is stored.
  if (!data) co_return std::unexpected(std::move(data.error()));
  row.data = std::move(*data);
  // The lambda captures `row` by reference and moves it into the Save message.
  auto request = request_setting([&](SettingReply reply) {
    return SettingMsg::Save{std::move(row), std::move(reply)};
  });
  SettingResult saved = co_await std::move(request);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return read_row(std::move(*saved));
}

boost::asio::awaitable<AppResult<StoredSiteInfo>> apply_sign_up_switch(StoredSiteInfo stored, bool enabled,
                                                                       const User& admin, std::string_view log_target) {
  // An unchanged flag returns the record as it was, with no log line and no save.
  if (stored.info.sign_up.enabled == enabled) co_return std::move(stored);
  if (enabled) {
    TARN_INFO(log_target, "Admin `{}` enables sign-up", admin.username);
  } else {
    TARN_INFO(log_target, "Admin `{}` disables sign-up", admin.username);
  }
  // The flag is set before the save, so the saved record carries the new value.
  stored.info.sign_up.enabled = enabled;
  auto save = save_stored_site_info(std::move(stored.row), std::move(stored.info));
  co_return co_await std::move(save);
}

}  // namespace tarn::web
