/*
 * Serves the admin site settings page. GET loads the stored site information, builds the page data
 * from the URI, the session and the stored sign-up flag, and renders the admin template. POST
 * loads the same record, passes it to apply_sign_up_switch, and then saves the trimmed title on
 * top of what that step answered. After a title save it hands the saved record to
 * replace_site_info. Each step returns its error as soon as it fails, so an earlier saved step is
 * not undone.
 */
#include "tarn_web/web/admin/site.hpp"

#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/admin/stored_site_info.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

// This target is used for the title log line and is also passed to apply_sign_up_switch, so both
// changes log under it.
constexpr std::string_view target = "tarn_web::web::admin::site";

}  // namespace

boost::asio::awaitable<AppResult<std::string>> site_settings_page(UserSession session, std::string uri) {
  auto load = load_stored_site_info();
  AppResult<StoredSiteInfo> stored = co_await std::move(load);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  SiteSettingPage page{.com = build_com_from_uri(uri, session, "站点设置"),
                       .sign_up_enabled = stored->info.sign_up.enabled};
  auto render = render_admin_page(BuiltinBase::Admin, "site.html", builtin::site_html, PageData(std::move(page)));
  co_return co_await std::move(render);
}

boost::asio::awaitable<AppResult<void>> save_site_settings(std::optional<User> user, std::string title,
                                                           bool sign_up_enabled) {
  auto load = load_stored_site_info();
  AppResult<StoredSiteInfo> stored = co_await std::move(load);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The user is checked only after the load, so a failed load is reported before a missing user.
  auto admin = unwrap_user(std::move(user));
  if (!admin) co_return std::unexpected(std::move(admin.error()));

  auto switched = apply_sign_up_switch(std::move(*stored), sign_up_enabled, *admin, target);
  AppResult<StoredSiteInfo> current = co_await std::move(switched);
  if (!current) co_return std::unexpected(std::move(current.error()));

  std::string trimmed(text::trim(title));
  // The untrimmed title is compared. For example, with "我的<站>" stored, a sent " 我的<站> " counts as
  // a change, so it is saved trimmed and logged again. A title that is blank once trimmed keeps
  // the stored one.
  if (trimmed.empty() || title == current->info.title) co_return AppResult<void>{};
  TARN_INFO(target, "Admin `{}` modifies site title to `{}`", admin->username, log::excerpt(trimmed));
  current->info.title = std::move(trimmed);
  // This saves the row and record that the switch step answered, so a switch saved just before is
  // kept in the same record.
  auto save = save_stored_site_info(std::move(current->row), std::move(current->info));
  AppResult<StoredSiteInfo> saved = co_await std::move(save);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  replace_site_info(std::move(saved->info));
  co_return AppResult<void>{};
}

boost::asio::awaitable<Response> site_settings_get(Request& request, UserSession& user_session) {
  auto page = site_settings_page(user_session, std::string(request.target()));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

boost::asio::awaitable<Response> site_settings_post(Request& request, UserSession& user_session, SiteSettingForm form) {
  auto save = save_site_settings(user_session.user(), std::move(form.title), form.sign_up_enabled);
  AppResult<void> saved = co_await std::move(save);
  // Only the error is answered here; the page is not shown.
  if (!saved) {
    auto answer = error_response(std::move(saved.error()));
    co_return co_await std::move(answer);
  }
  // The page is rebuilt by the GET path, which loads the stored record again.
  auto shown = site_settings_get(request, user_session);
  co_return co_await std::move(shown);
}

}  // namespace tarn::web
