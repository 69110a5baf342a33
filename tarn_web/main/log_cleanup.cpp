#include "tarn_web/main/log_cleanup.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/log/worker.hpp"
#include "util/log/log.hpp"
#include "util/misc/time.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web";

}  // namespace

boost::asio::awaitable<LogCleanupRun> clean_up_logs(Sender<LogMsg> log, std::int64_t now_ms) {
  using Deleted = AppResult<std::uint64_t>;
  auto pending = lib::async_round_trip<Deleted>(
      log,
      [&](ReplySender<Deleted> reply) {
        return LogMsg::DeleteBefore{now_ms - log_retention_ms, std::move(reply)};
      },
      [](LogMsg unsent) -> Deleted {
        return std::unexpected(AppError(AppError::SendLog{std::make_shared<LogMsg>(std::move(unsent))}));
      },
      []() -> Deleted { return std::unexpected(AppError(AppError::RecvOneshot{})); });
  // Awaited into a variable of its own: g++ 12 may destroy a co_await result twice inside an initializer list.
  Deleted deleted = co_await std::move(pending);
  LogCleanupRun run{std::move(deleted), false};
  if (!run.deleted) {
    std::string text = run.deleted.error().text();
    log::write_console_line(text);
    TARN_WARN(target, "{}", text);
    co_return run;
  }
  std::uint64_t n = *run.deleted;
  if (n == 1) TARN_TRACE(target, "Auto deleted 1 log");
  if (n >= 2) {
    TARN_TRACE(target, "Auto deleted {} logs", n);
    // Not waited for: the worker reports a failed compaction itself, and a failed send is of no consequence.
    run.vacuum_requested = log.send(LogMsg::Vacuum{}).has_value();
  }
  co_return run;
}

boost::asio::awaitable<void> auto_delete_logs() {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  for (;;) {
    auto run = clean_up_logs(log_db(), now_millis());
    co_await std::move(run);
    timer.expires_after(log_cleanup_pause);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace tarn::web
