// The log database tarn_log.db: its DatabaseSpec (table `tarn_log`) and the log worker's body, which runs
// on the log worker thread alone, one request at a time, and never logs a failed insert (that would feed
// itself).
#pragma once

#include <string_view>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_web/db/log/msg.hpp"

namespace tarn::web {

extern const std::string_view log_create_script;
extern const lib::DatabaseSpec log_db_spec;

// Handles one request. Failures of Insert and Vacuum go to the error console (Vacuum's also to the log at
// warn level); the others answer them as AppError::Database.
void run_log_worker(sql::Connection& conn, LogMsg&& msg);

}  // namespace tarn::web
