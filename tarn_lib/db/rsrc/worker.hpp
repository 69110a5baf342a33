// The resource worker: the body run for every request the resource database's worker thread takes from
// its channel, on that thread's connection. Only the worker thread calls these.
#pragma once

#include <memory>
#include <vector>

#include "tarn_lib/db/rsrc/msg.hpp"
#include "tarn_lib/db/sqlite.hpp"

namespace tarn::lib {

// Runs one site request and replies; `RsrcMsg::Crawled` goes to `handle_crawled_msg`.
void run_rsrc_worker(sql::Connection& conn, RsrcMsg&& msg);

// Runs one crawled-item request and replies.
void handle_crawled_msg(CrawledMsg&& msg, sql::Connection& conn);

// Every live resource site in storage order, as the worker holds them: published after every write to the
// sites it answers (whether it wrote or failed) and after every list it answers that holds them all, before
// the answer goes out, so a reader sees what a list of every site would answer. Null before the first, and
// when the worker could not read them after a write. Any thread; never blocks.
std::shared_ptr<const std::vector<Site>> published_sites();

}  // namespace tarn::lib
