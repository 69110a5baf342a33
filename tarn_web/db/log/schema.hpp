// The log database tarn_log.db: its table script (table `tarn_log`) and its DatabaseSpec (key from
// TARN_LOG_DB_KEY). Constants; safe from any thread.
#pragma once

#include <string_view>

#include "tarn_lib/db/open.hpp"

namespace tarn::web {

extern const std::string_view log_create_script;
extern const lib::DatabaseSpec log_db_spec;

}  // namespace tarn::web
