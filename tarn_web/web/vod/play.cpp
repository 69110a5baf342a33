#include "tarn_web/web/vod/play.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tarn_web/func/error_response.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "tarn_web/web/vod/major.hpp"
#include "tarn_web/web/vod/play_decision.hpp"

namespace tarn::web {
namespace {

boost::asio::awaitable<AppResult<Response>> play_response(const Request& request, PlayQuery query) {
  auto load_rows = load_channels();
  AppResult<std::vector<ChannelRow>> rows = co_await std::move(load_rows);
  if (!rows) co_return std::unexpected(std::move(rows.error()));

  // An empty channel and episode 0 are settled before any record is loaded.
  std::optional<VodView> view;
  PlayDecision decision = decide_play(*rows, nullptr, query.id, query.ch, query.ep);
  if (std::holds_alternative<PlayNeedsRecord>(decision)) {
    auto load = load_vod_major(query.id);
    AppResult<VodView> loaded = co_await std::move(load);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    view.emplace(std::move(*loaded));
    decision = decide_play(*rows, &*view, query.id, query.ch, query.ep);
  }
  if (const auto* redirect = std::get_if<PlayRedirect>(&decision)) {
    co_return redirect_response(static_cast<http::status>(redirect->status), redirect->location);
  }
  if (!std::holds_alternative<PlayEpisode>(decision)) co_return std::unexpected(AppError(AppError::NotFound{}));

  std::string title = view->title + " " + std::get<PlayEpisode>(decision).episode->title;
  VodPlayPage page{.com = build_com_from_uri(request.target(), request.user_session, std::move(title)),
                   .vod = std::move(*view),
                   .channels = channel_views_from_rows(std::move(*rows)),
                   .ch = std::move(query.ch),
                   .ep = query.ep};
  auto render = render_public_page("vod/play.html", PageData(std::move(page)));
  AppResult<std::string> html = co_await std::move(render);
  if (!html) co_return std::unexpected(std::move(html.error()));
  co_return html_response(std::move(*html));
}

}  // namespace

boost::asio::awaitable<Response> vod_play_page(Request& request, PlayQuery query) {
  auto answer = play_response(request, std::move(query));
  AppResult<Response> result = co_await std::move(answer);
  auto responding = respond(std::move(result));
  co_return co_await std::move(responding);
}

}  // namespace tarn::web
