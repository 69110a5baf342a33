#include "tarn_web/web/vod/detail.hpp"

#include <string>
#include <utility>

#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "tarn_web/web/vod/major.hpp"

namespace tarn::web {
namespace {

// On the blocking pool: the record, the channels and the render in one job, so the page leaves the request's
// thread once. `com` gets its title here, from the record.
AppResult<Response> detail_answer(const std::string& id, Com com) {
  auto view = vod_major_now(id);
  if (!view) return std::unexpected(std::move(view.error()));
  // The shown record's id is its canonical text, which needs no encoding.
  if (view->id != id) return redirect_response(http::status::permanent_redirect, "?id=" + view->id);

  com.title = view->title + " 详情";
  auto setting = setting_channel_now();
  if (!setting) return std::unexpected(std::move(setting.error()));
  auto rows = channels_now(**setting);
  if (!rows) return std::unexpected(std::move(rows.error()));
  VodDetailPage page{
      .com = std::move(com), .vod = std::move(*view), .channels = channel_views_from_rows(std::move(*rows))};
  auto html = render_public_page_now("vod/detail.html", PageData(std::move(page)));
  if (!html) return std::unexpected(std::move(html.error()));
  return html_response(std::move(*html));
}

boost::asio::awaitable<AppResult<Response>> detail_response(const Request& request, const UserSession& user_session,
                                                            IdQuery query) {
  auto job = [id = std::move(query.id), com = build_com_from_uri(request.target(), user_session, "")] {
    return detail_answer(id, com);
  };
  auto answer = blocking_task(std::move(job));
  co_return co_await std::move(answer);
}

}  // namespace

boost::asio::awaitable<Response> vod_detail_page(Request& request, UserSession& user_session, IdQuery query) {
  auto answer = detail_response(request, user_session, std::move(query));
  AppResult<Response> result = co_await std::move(answer);
  auto responding = respond(std::move(result));
  co_return co_await std::move(responding);
}

}  // namespace tarn::web
