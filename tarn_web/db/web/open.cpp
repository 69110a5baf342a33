#include "tarn_web/db/web/open.hpp"

#include <memory>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/worker.hpp"

namespace tarn::web {

namespace {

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
  const Sender<WebMsg>& sender = web_db();
  auto channel = make_reply<std::filesystem::path>();
  if (auto sent = sender.send(WebMsg::TemplateDir{std::move(channel.first)}); !sent) {
    auto unsent = std::make_shared<WebMsg>(std::move(sent.error()));
    co_return std::unexpected(AppError(AppError::SendWeb{std::move(unsent)}));
  }
  auto answer = co_await channel.second.async_wait();
  if (!answer) co_return std::unexpected(AppError(AppError::RecvOneshot{}));
  co_return std::move(*answer);
}

}  // namespace tarn::web
