/*
 * Sends a List or Search to the log worker and awaits its one-shot reply, turning each way the
 * exchange can fail into an AppError.
 */
#include "tarn_web/db/log/request.hpp"

#include <memory>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/log/worker.hpp"

namespace tarn::web {

boost::asio::awaitable<LogRowsReply> request_log_rows(LogMsg msg, ReplyReceiver<LogRowsReply> reply) {
  return lib::async_send_and_wait(
      log_db(), std::move(msg), std::move(reply),
      [](LogMsg unsent) -> LogRowsReply {
        // The request that could not be sent is kept whole inside the error, moved into shared
        // ownership.
        return std::unexpected(AppError(AppError::SendLog{std::make_shared<LogMsg>(std::move(unsent))}));
      },
      []() -> LogRowsReply { return std::unexpected(AppError(AppError::RecvOneshot{})); });
}

}  // namespace tarn::web
