/*
 * Carries the rest of the program's requests to the web worker. Each request wraps a message
 * around a reply sender, sends it on the web sender and waits on the paired receiver. A refused
 * send or a reply channel closed unanswered becomes an AppError. The template folder skips the
 * worker once the site-information cache has published one.
 */
#include "tarn_web/db/web/request.hpp"

#include <memory>

#include "tarn_web/db/web/site_info.hpp"

namespace tarn::web {

boost::asio::awaitable<AppResult<std::filesystem::path>> request_template_dir() {
  if (auto published = published_template_dir()) co_return *published;
  const Sender<WebMsg>& sender = web_db();
  auto channel = make_reply<AppResult<std::filesystem::path>>();
  if (auto sent = sender.send(WebMsg::TemplateDir{std::move(channel.first)}); !sent) {
    auto unsent = std::make_shared<WebMsg>(std::move(sent.error()));
    co_return std::unexpected(AppError(AppError::SendWeb{std::move(unsent)}));
  }
  auto answer = co_await channel.second.async_wait();
  if (!answer) co_return std::unexpected(AppError(AppError::RecvOneshot{}));
  co_return std::move(*answer);
}

AppResult<std::filesystem::path> template_dir_now() {
  if (auto published = published_template_dir()) return *published;
  auto channel = make_reply<AppResult<std::filesystem::path>>();
  if (auto sent = web_db().send(WebMsg::TemplateDir{std::move(channel.first)}); !sent) {
    return std::unexpected(AppError(AppError::SendWeb{std::make_shared<WebMsg>(std::move(sent.error()))}));
  }
  auto answer = channel.second.wait();
  // The blocking wait reports a closed, unanswered reply channel as Recv, where the awaiting form
  // uses RecvOneshot.
  if (!answer) return std::unexpected(AppError(AppError::Recv{}));
  return std::move(*answer);
}

// Both wrappers only put the message into its WebMsg alternative; sending and turning failures
// into errors are left to await_web_reply.
boost::asio::awaitable<SettingResult> request_setting(SettingMsg msg, ReplyReceiver<SettingResult> reply) {
  return await_web_reply(WebMsg::Setting{std::move(msg)}, std::move(reply));
}

boost::asio::awaitable<UserCountResult> request_user_update(UserMsg msg, ReplyReceiver<UserCountResult> reply) {
  return await_web_reply(WebMsg::User{std::move(msg)}, std::move(reply));
}

}  // namespace tarn::web
