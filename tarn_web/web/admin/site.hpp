// The site settings page, /admin/site/: the site title and the sign-up switch. GET shows the form; POST
// applies it (the switch first, then the title, each saved on its own and logged under
// tarn_web::web::admin::site) and shows the form again, freshly loaded.
//
// Thread contract: coroutines of the request's task; they await the web worker and render on the blocking
// pool, holding no runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// The page for the request's sign-in context `session` at the request URI `uri`: the title field shows the
// cached title, the checkbox the stored switch.
boost::asio::awaitable<AppResult<std::string>> site_settings_page(UserSession session, std::string uri);

// The form's changes, before the page is shown again. The switch is saved when it differs from the stored
// one. The title changes when, trimmed of Unicode white space, it is not empty and the title as sent
// differs from the stored one; the trimmed title is then saved and replaces the cached site information.
// A step already saved stays saved when a later one fails. Without a user: AppError::User "None user".
boost::asio::awaitable<AppResult<void>> save_site_settings(std::optional<User> user, std::string title,
                                                           bool sign_up_enabled);

// The routes: GET shows the page; POST (behind the cross-origin check) applies the form, then shows it.
boost::asio::awaitable<Response> site_settings_get(Request& request, UserSession& user_session);
boost::asio::awaitable<Response> site_settings_post(Request& request, UserSession& user_session, SiteSettingForm form);

}  // namespace tarn::web
