/*
 * Handles the crawl control route. crawl_control checks the link token first, then requires a
 * signed-in user through unwrap_user. It then loads the site by its admin id on the blocking pool
 * and passes it on. control_crawler logs the admin's action and starts or stops one crawler of
 * that site.
 */
#include "tarn_web/web/admin/rsrc/crawl_control.hpp"

#include <utility>

#include "tarn_web/web/admin/link_token.hpp"
#include "tarn_web/web/admin/rsrc/crawler.hpp"
#include "tarn_web/web/admin/rsrc/site.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::rsrc::site";

}  // namespace

void control_crawler(lib::Site site, const std::optional<std::string>& t, const std::optional<std::string>& a,
                     std::string_view username) {
  // `t` and `a` are compared exactly. A missing value, or any other value, picks the list crawler
  // and the start.
  const bool detail = t == "detail";
  const CrawlerKind kind = detail ? CrawlerKind::Detail : CrawlerKind::List;
  const std::string_view name = detail ? "the detail crawler" : "the list crawler";
  if (a == "stop") {
    TARN_INFO(target, "Admin `{}` stops {} `{}`", username, name, log::excerpt(site.title));
    // Only a start needs the site's value; a stop takes the site by reference, so start_crawler
    // alone gets it moved in.
    stop_crawler(site, kind);
  } else {
    TARN_INFO(target, "Admin `{}` starts {} `{}`", username, name, log::excerpt(site.title));
    start_crawler(std::move(site), kind);
  }
}

boost::asio::awaitable<Response> crawl_control(Request& request, UserSession& user_session, CrawlQuery query) {
  // The token check comes before the user check, so a request without the token gets the 403
  // whether or not anyone is signed in.
  if (!has_link_token(request, user_session)) co_return link_token_refusal(request);
  auto admin = unwrap_user(user_session.user());
  if (!admin) {
    auto failed = error_response(std::move(admin.error()));
    co_return co_await std::move(failed);
  }
  // The id is moved into the lambda, so the blocking task owns its copy of it.
  auto load = blocking_task([id = std::move(query.id)] { return site_by_admin_id_task(id); });
  AppResult<lib::Site> site = co_await std::move(load);
  if (!site) {
    auto failed = error_response(std::move(site.error()));
    co_return co_await std::move(failed);
  }
  // The site is moved in after a successful look-up, together with the signed-in user's name for
  // the log line.
  control_crawler(std::move(*site), query.t, query.a, admin->username);
  co_return redirect_response(http::status::see_other, crawl_control_location);
}

}  // namespace tarn::web
