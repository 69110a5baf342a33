// Opening the log database, and LOG_DB, its process-wide handle. The opener makes the request channel and
// starts the logger-installing thread before the log tables exist, so records logged meanwhile wait in the
// channel and are stored in order once the worker runs.
#pragma once

#include "tarn_lib/error.hpp"
#include "tarn_web/db/log/msg.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::web {

// Opens tarn_log.db, installs the logger on a thread of its own and starts the log worker, once, at the first
// call of this or of `log_db` from any thread; the outcome of that opening (the program's start calls it,
// before anything listens).
lib::LibResult<void> open_log_db();

// LOG_DB: the log worker's sending end, opening the log database on first use; a failure to open it ends the
// process with a fatal report.
const Sender<LogMsg>& log_db();

}  // namespace tarn::web
