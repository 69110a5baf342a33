// The stored site information (setting code 1) as the admin pages read and change it: the row with the
// record read from it, the save of a changed record, and the sign-up switch that the site settings page
// and the users page both turn.
//
// Thread contract: coroutines of the request's task; they await the web worker and hold no runtime thread.
// Two admins saving at once are not serialised: each saves the whole record it read, and the later wins.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "tarn_web/db/web/setting.hpp"
#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"

namespace tarn::web {

struct StoredSiteInfo {
  WebSetting row;        // as read (or as the save answered it)
  SettingSiteInfo info;  // read from the row's data
};

// The row of code 1 (healed with the defaults by the worker when missing or unreadable) and its record.
boost::asio::awaitable<AppResult<StoredSiteInfo>> load_stored_site_info();

// `info` written into the row's data, the row saved; the stored row and its record read back.
boost::asio::awaitable<AppResult<StoredSiteInfo>> save_stored_site_info(WebSetting row, SettingSiteInfo info);

// When `enabled` differs from the stored switch: logs "Admin `{}` enables sign-up" (or "disables") at info
// level under `log_target` with the admin's name, and saves the changed record; answers what the save
// stored. Otherwise nothing is logged or saved and `stored` comes back as it was. The cached site
// information is not touched: sign-up reads the stored setting.
boost::asio::awaitable<AppResult<StoredSiteInfo>> apply_sign_up_switch(StoredSiteInfo stored, bool enabled,
                                                                       const User& admin, std::string_view log_target);

}  // namespace tarn::web
