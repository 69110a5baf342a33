// Installing the system's logger: every record that passes the TARN_LOG filter is queued for the log
// database on the logger's own sending end and printed on the error console. Logging never waits for the
// database. `write_log_record` runs on whichever thread logs.
#pragma once

#include "tarn_web/db/log/msg.hpp"
#include "util/log/log.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::web {

// Reads TARN_LOG and TARN_LOG_STYLE and installs the logger; runs on the short-lived thread the log
// database's opener starts for it.
void install_logger(Sender<LogMsg> sender);

// Requests the insert first, then writes the console line; a failed send costs the stored row, never the line.
void write_log_record(const Sender<LogMsg>& sender, const log::Console& console, const log::Record& record);

}  // namespace tarn::web
