/*
 * Holds the web worker's single process-wide handle and answers the template folder without the
 * worker whenever it can. Both template-folder functions first return the folder the
 * site-information cache published. Only without one do they send a request that carries the reply
 * sender, then wait on the paired receiver. A refused send hands the message back, and that
 * message is kept inside AppError::SendWeb.
 */
#include "tarn_web/db/web/open.hpp"

#include <memory>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/db/web/worker.hpp"

namespace tarn::web {

namespace {

// The static's initialiser runs exactly once, even when several threads make the first call
// together; the lambda tells the handle how to start the worker from web_db_spec.
const lib::DatabaseHandle<WebMsg>& handle() {
  // Never destroyed, so the worker never sees its channel close while the process runs.
  static const auto* handle =
      new lib::DatabaseHandle<WebMsg>([] { return lib::start_worker<WebMsg>(web_db_spec, run_web_worker); });
  return *handle;
}

}  // namespace

lib::LibResult<void> open_web_db() { return handle().open(); }

const Sender<WebMsg>& web_db() { return handle().get(); }

boost::asio::awaitable<AppResult<std::filesystem::path>> request_template_dir() {
  if (auto published = published_template_dir()) co_return *published;
  const Sender<WebMsg>& sender = web_db();
  // The sending end goes into the message and belongs to the worker from then on; the receiving
  // end stays here to await the answer.
  auto channel = make_reply<std::filesystem::path>();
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
  auto channel = make_reply<std::filesystem::path>();
  if (auto sent = web_db().send(WebMsg::TemplateDirBlocking{std::move(channel.first)}); !sent) {
    return std::unexpected(AppError(AppError::SendWeb{std::make_shared<WebMsg>(std::move(sent.error()))}));
  }
  // This blocks the calling thread until the worker answers or the reply channel closes, so it
  // belongs on a blocking-pool job and never on a runtime thread.
  auto answer = channel.second.wait();
  if (!answer) return std::unexpected(AppError(AppError::Recv{}));
  return std::move(*answer);
}

}  // namespace tarn::web
