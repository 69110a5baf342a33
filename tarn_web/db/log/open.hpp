// Opening the log database, and LOG_DB, its process-wide handle. The opener makes the request channel and
// starts the logger-installing thread before the log tables exist, so records logged meanwhile wait in the
// channel and are stored in order once the worker runs. Any failure ends the process with a fatal report.
#pragma once

#include "tarn_web/db/log/msg.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::web {

// Opens tarn_log.db, installs the logger on a thread of its own and starts the log worker; returns the
// worker's first sending end. Called once, by `log_db`.
Sender<LogMsg> open_log_db();

// LOG_DB: the log worker's sending end, opening the log database on first use from any thread.
const Sender<LogMsg>& log_db();

}  // namespace tarn::web
