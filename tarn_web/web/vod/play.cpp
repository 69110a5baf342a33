#include "tarn_web/web/vod/play.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "tarn_web/web/vod/major.hpp"
#include "tarn_web/web/vod/play_decision.hpp"

namespace tarn::web {
namespace {

// On the blocking pool: the channels, the record when the decision needs it, and the render in one job, so
// the page leaves the request's thread once. `com` gets its title here, from the record and the episode.
AppResult<Response> play_answer(const PlayQuery& query, Com com) {
  auto setting = setting_channel_now();
  if (!setting) return std::unexpected(std::move(setting.error()));
  auto rows = channels_now(**setting);
  if (!rows) return std::unexpected(std::move(rows.error()));

  // An empty channel and episode 0 are settled before any record is loaded.
  std::optional<VodView> view;
  PlayDecision decision = decide_play(*rows, nullptr, query.id, query.ch, query.ep);
  if (std::holds_alternative<PlayNeedsRecord>(decision)) {
    auto loaded = vod_major_now(query.id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    view.emplace(std::move(*loaded));
    decision = decide_play(*rows, &*view, query.id, query.ch, query.ep);
  }
  if (const auto* redirect = std::get_if<PlayRedirect>(&decision)) {
    return redirect_response(static_cast<http::status>(redirect->status), redirect->location);
  }
  if (!std::holds_alternative<PlayEpisode>(decision)) return std::unexpected(AppError(AppError::NotFound{}));

  com.title = view->title + " " + std::get<PlayEpisode>(decision).episode->title;
  VodPlayPage page{.com = std::move(com),
                   .vod = std::move(*view),
                   .channels = channel_views_from_rows(std::move(*rows)),
                   .ch = query.ch,
                   .ep = query.ep};
  auto html = render_public_page_now("vod/play.html", PageData(std::move(page)));
  if (!html) return std::unexpected(std::move(html.error()));
  return html_response(std::move(*html));
}

boost::asio::awaitable<AppResult<Response>> play_response(const Request& request, const UserSession& user_session,
                                                          PlayQuery query) {
  auto job = [query = std::move(query), com = build_com_from_uri(request.target(), user_session, "")] {
    return play_answer(query, com);
  };
  auto answer = blocking_task(std::move(job));
  co_return co_await std::move(answer);
}

}  // namespace

boost::asio::awaitable<Response> vod_play_page(Request& request, UserSession& user_session, PlayQuery query) {
  auto answer = play_response(request, user_session, std::move(query));
  AppResult<Response> result = co_await std::move(answer);
  auto responding = respond(std::move(result));
  co_return co_await std::move(responding);
}

}  // namespace tarn::web
