#include "tarn_web/web/vod/detail.hpp"

#include <string>
#include <utility>

#include "tarn_web/func/error_response.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "tarn_web/web/vod/major.hpp"

namespace tarn::web {
namespace {

boost::asio::awaitable<AppResult<Response>> detail_response(const Request& request, IdQuery query) {
  auto load = load_vod_major(query.id);
  AppResult<VodView> view = co_await std::move(load);
  if (!view) co_return std::unexpected(std::move(view.error()));
  // The shown record's id is its canonical text, which needs no encoding.
  if (view->id != query.id) co_return redirect_response(http::status::permanent_redirect, "?id=" + view->id);

  std::string title = view->title + " 详情";
  auto load_rows = load_channels();
  AppResult<std::vector<ChannelRow>> rows = co_await std::move(load_rows);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  VodDetailPage page{.com = build_com_from_uri(request.target(), request.user_session, std::move(title)),
                     .vod = std::move(*view),
                     .channels = channel_views_from_rows(std::move(*rows))};
  auto render = render_public_page("vod/detail.html", PageData(std::move(page)));
  AppResult<std::string> html = co_await std::move(render);
  if (!html) co_return std::unexpected(std::move(html.error()));
  co_return html_response(std::move(*html));
}

}  // namespace

boost::asio::awaitable<Response> vod_detail_page(Request& request, IdQuery query) {
  auto answer = detail_response(request, std::move(query));
  AppResult<Response> result = co_await std::move(answer);
  auto responding = respond(std::move(result));
  co_return co_await std::move(responding);
}

}  // namespace tarn::web
