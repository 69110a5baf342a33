#include "tarn_web/db/log/request.hpp"

#include <memory>

#include "tarn_web/db/log/open.hpp"

namespace tarn::web {

boost::asio::awaitable<LogRowsReply> request_log_rows(LogMsg msg, ReplyReceiver<LogRowsReply> reply) {
  const Sender<LogMsg>& sender = log_db();
  if (auto sent = sender.send(std::move(msg)); !sent) {
    auto unsent = std::make_shared<LogMsg>(std::move(sent.error()));
    co_return std::unexpected(AppError(AppError::SendLog{std::move(unsent)}));
  }
  auto answer = co_await reply.async_wait();
  if (!answer) co_return std::unexpected(AppError(AppError::RecvOneshot{}));
  co_return std::move(*answer);
}

}  // namespace tarn::web
