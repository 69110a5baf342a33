// The web database tarn_web.db: its table script, its DatabaseSpec (key from TARN_WEB_DB_KEY) and the body
// of the web worker, which runs on the web worker thread alone and answers one WebMsg at a time.
#pragma once

#include <string_view>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_web/db/web/msg.hpp"

namespace tarn::web {

extern const std::string_view web_create_script;
extern const lib::DatabaseSpec web_db_spec;

// Handles one request completely; an answer whose requester has gone is dropped.
void run_web_worker(sql::Connection& conn, WebMsg&& msg);

}  // namespace tarn::web
