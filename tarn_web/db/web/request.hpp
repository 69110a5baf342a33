// The requests through which the rest of the program reaches the web database: each sends its message on
// `web_db()` (or the given sending end) and awaits the answer without holding a runtime thread, except
// `template_dir_now`, which blocks. Call an awaiting one in a statement of its own and co_await the result
// afterwards (g++ 12 may mishandle the argument as a temporary of a co_await expression).
#pragma once

#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/worker.hpp"

namespace tarn::web {

// Sends `msg`, which carries the sending end of `reply`, on `to` (by default `web_db()`) and awaits the
// answer: AppError::SendWeb when it cannot be sent, AppError::RecvOneshot when the reply channel closes
// unanswered.
template <class Result>
boost::asio::awaitable<Result> await_web_reply(Sender<WebMsg> to, WebMsg msg, ReplyReceiver<Result> reply) {
  return lib::async_send_and_wait(
      std::move(to), std::move(msg), std::move(reply),
      [](WebMsg unsent) -> Result {
        return std::unexpected(AppError(AppError::SendWeb{std::make_shared<WebMsg>(std::move(unsent))}));
      },
      []() -> Result { return std::unexpected(AppError(AppError::RecvOneshot{})); });
}
template <class Result>
boost::asio::awaitable<Result> await_web_reply(WebMsg msg, ReplyReceiver<Result> reply) {
  return await_web_reply(web_db(), std::move(msg), std::move(reply));
}
// The same for the request that `build` makes around a fresh reply sender; `build` runs before these return.
template <class Result, class Build>
boost::asio::awaitable<Result> await_web_reply(Sender<WebMsg> to, Build build) {
  auto channel = make_reply<Result>();
  return await_web_reply(std::move(to), WebMsg(build(std::move(channel.first))), std::move(channel.second));
}
template <class Result, class Build>
boost::asio::awaitable<Result> await_web_reply(Build build) {
  return await_web_reply<Result>(web_db(), std::move(build));
}

// The public template folder ("templates" joined with the cached template name): the folder the cache last
// published (site_info.hpp), which is what the worker would answer; before the cache's first load, the
// worker's answer, awaited without holding a runtime thread: AppError::SendWeb when the request cannot be
// sent, AppError::RecvOneshot when the reply channel closes unanswered.
boost::asio::awaitable<AppResult<std::filesystem::path>> request_template_dir();

// The same on a thread that may block (a blocking-pool job): AppError::SendWeb or AppError::Recv when the
// worker cannot be asked.
AppResult<std::filesystem::path> template_dir_now();

// Sends `msg` (holding the sending end of `reply`) on the web database and awaits the answer: the worker's,
// AppError::SendWeb holding the request when it cannot be sent, AppError::RecvOneshot when the reply channel
// closes unanswered. Call it in a statement of its own and co_await the result afterwards (g++ 12 may
// mishandle the argument as a temporary of a co_await expression).
boost::asio::awaitable<SettingResult> request_setting(SettingMsg msg, ReplyReceiver<SettingResult> reply);
// The same for the request that `build` makes around a fresh reply sender; `build` runs before this returns.
template <class Build>
boost::asio::awaitable<SettingResult> request_setting(Build build) {
  auto channel = make_reply<SettingResult>();
  return request_setting(build(std::move(channel.first)), std::move(channel.second));
}

// Send `msg` (one of the five list actions, holding the sending end of `reply`) on the web database and
// await the answer: the worker's, AppError::SendWeb holding the request when it cannot be sent,
// AppError::RecvOneshot when the reply channel closes unanswered. Call it in a statement of its own and
// co_await the result afterwards. The password actions are in account.hpp.
boost::asio::awaitable<UserCountResult> request_user_update(UserMsg msg, ReplyReceiver<UserCountResult> reply);
// The same for the request that `build` makes around a fresh reply sender; `build` runs before this returns.
template <class Build>
boost::asio::awaitable<UserCountResult> request_user_update(Build build) {
  auto channel = make_reply<UserCountResult>();
  return request_user_update(build(std::move(channel.first)), std::move(channel.second));
}

}  // namespace tarn::web
