// The log clean-up task: at start and then 1200 seconds after the end of each run, it deletes the log records
// created more than 30 days ago (strictly before the cutoff) and, when more than one went, asks the log worker
// to compact its file without waiting for it. A failed run is printed on the error console and logged at warn
// level; the task never ends by itself and nobody waits for it.
//
// Thread contract: a task of the runtime; it shares nothing but the log worker's channel.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

#include "tarn_web/db/log/msg.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::web {

inline constexpr std::int64_t log_retention_ms = 2'592'000'000;
inline constexpr std::chrono::seconds log_cleanup_pause{1200};

// What one run did.
struct LogCleanupRun {
  AppResult<std::uint64_t> deleted;  // the number of records deleted, or why not
  bool vacuum_requested = false;
};

// One run on `log` with the cutoff `now_ms` minus the retention window.
boost::asio::awaitable<LogCleanupRun> clean_up_logs(Sender<LogMsg> log, std::int64_t now_ms);

// Runs for ever on the log database.
boost::asio::awaitable<void> auto_delete_logs();

}  // namespace tarn::web
