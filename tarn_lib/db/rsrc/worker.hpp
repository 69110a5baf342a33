// The resource worker: the body run for every request the resource database's worker thread takes from
// its channel, on that thread's connection. Only the worker thread calls these.
#pragma once

#include "tarn_lib/db/rsrc/msg.hpp"
#include "tarn_lib/db/sqlite.hpp"

namespace tarn::lib {

// Runs one site request and replies; `RsrcMsg::Crawled` goes to `handle_crawled_msg`.
void run_rsrc_worker(sql::Connection& conn, RsrcMsg&& msg);

// Runs one crawled-item request and replies.
void handle_crawled_msg(CrawledMsg&& msg, sql::Connection& conn);

}  // namespace tarn::lib
