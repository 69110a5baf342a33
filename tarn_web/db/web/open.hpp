// WEB_DB: the web worker's process-wide sending end, opening tarn_web.db at the first call of `open_web_db` or
// `web_db` from any thread (concurrent first users wait for the one opener); `web_db` ends the process with a
// fatal report when that failed. The handle keeps a sender for ever, so the worker runs until the process
// ends.
#pragma once

#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/msg.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::web {

// The outcome of opening the database (the program's start calls it, before anything listens).
lib::LibResult<void> open_web_db();
const Sender<WebMsg>& web_db();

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

// The public template folder ("templates" joined with the cached template name): the folder the cache last
// published (site_info.hpp), which is what the worker would answer; before the cache's first load, the
// worker's answer, awaited without holding a runtime thread: AppError::SendWeb when the request cannot be
// sent, AppError::RecvOneshot when the reply channel closes unanswered.
boost::asio::awaitable<AppResult<std::filesystem::path>> request_template_dir();

// The same on a thread that may block (a blocking-pool job): AppError::SendWeb or AppError::Recv when the
// worker cannot be asked.
AppResult<std::filesystem::path> template_dir_now();

}  // namespace tarn::web
