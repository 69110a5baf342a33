// The web worker and `web_db()`, its process-wide handle. The worker's body runs on the web worker thread alone and
// answers one WebMsg at a time. The first call of `open_web_db` or `web_db`, from any thread, opens tarn_web.db
// and starts the worker (concurrent first users wait for the one opener); `web_db` ends the process with a
// fatal report when that failed. The handle keeps a sender for ever, so the worker runs until the process
// ends.
#pragma once

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/schema.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::web {

// Handles one request completely; an answer whose requester has gone is dropped.
void run_web_worker(sql::Connection& conn, WebMsg&& msg);

// The outcome of opening the database (the program's start calls it, before anything listens).
lib::LibResult<void> open_web_db();
const Sender<WebMsg>& web_db();

}  // namespace tarn::web
