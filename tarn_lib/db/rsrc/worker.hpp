// The resource worker: the body run for every request the resource database's worker thread takes from
// its channel, on that thread's connection (only the worker thread calls `run_rsrc_worker` and
// `handle_crawled_msg`); and `rsrc_db()`, the process-wide sending end of its channel. The first call of
// `open_rsrc_db` or `rsrc_db`, from any thread, opens tarn_rsrc.db and starts the worker; `rsrc_db` ends the
// process when that failed. `rsrc_db`, the readers and `published_sites` are safe from any thread.
#pragma once

#include <memory>
#include <vector>

#include "tarn_lib/db/rsrc/msg.hpp"
#include "tarn_lib/db/rsrc/schema.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::lib {

// Runs one site request and replies; `RsrcMsg::Crawled` goes to `handle_crawled_msg`.
void run_rsrc_worker(sql::Connection& conn, RsrcMsg&& msg);

// Runs one crawled-item request and replies.
void handle_crawled_msg(sql::Connection& conn, CrawledMsg&& msg);

// Every live resource site in storage order, as the worker holds them: published after every write to the
// sites it answers (whether it wrote or failed) and after every list it answers that holds them all, before
// the answer goes out, so a reader sees what a list of every site would answer. Null before the first, and
// when the worker could not read them after a write. Any thread; never blocks.
std::shared_ptr<const std::vector<Site>> published_sites();

// The outcome of opening the database (the program's start calls it, before anything listens).
LibResult<void> open_rsrc_db();
const Sender<RsrcMsg>& rsrc_db();

// The process-wide read-only connections of tarn_rsrc.db for its searches (readers.hpp). The first call of
// `open_rsrc_readers` or `rsrc_readers`, from any thread, opens the database first, then the readers;
// `rsrc_readers` ends the process when that failed. The program's start calls `open_rsrc_readers`.
class ReaderPool;
LibResult<void> open_rsrc_readers();
ReaderPool& rsrc_readers();

}  // namespace tarn::lib
