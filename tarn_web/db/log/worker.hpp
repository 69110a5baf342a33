// The log worker and `log_db()`, its process-wide handle. The worker's body runs on the log worker thread alone,
// one request at a time, and never logs a failed insert (that would feed itself). The opener makes the
// request channel and starts the logger-installing thread before the log tables exist, so records logged
// meanwhile wait in the channel and are stored in order once the worker runs.
#pragma once

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/db/log/msg.hpp"
#include "tarn_web/db/log/schema.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::web {

// Handles one request. Failures of Insert and Vacuum go to the error console (Vacuum's also to the log at
// warn level); the others answer them as AppError::Database.
void run_log_worker(sql::Connection& conn, LogMsg&& msg);

// Opens tarn_log.db, installs the logger on a thread of its own and starts the log worker, once, at the first
// call of this or of `log_db` from any thread; the outcome of that opening (the program's start calls it,
// before anything listens).
lib::LibResult<void> open_log_db();

// The log worker's sending end, opening the log database on first use; a failure to open it ends the
// process with a fatal report.
const Sender<LogMsg>& log_db();

}  // namespace tarn::web
