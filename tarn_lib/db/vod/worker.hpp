// The video worker: `run_vod_worker`, the body run for every request the video database's worker thread
// takes from its channel, on that thread's connection; and `vod_db()`, the process-wide sending end of
// that channel (the first call, from any thread, opens tarn_vod.db and starts the worker; a failure there
// ends the process). `vod_db()` is safe from any thread; only the worker thread calls `run_vod_worker`.
#pragma once

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/db/vod/msg.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::lib {

// Runs one request to its end and answers it. Every request is answered, also one whose handler threw;
// nothing escapes to the worker loop.
void run_vod_worker(sql::Connection& conn, VodMsg&& msg);

const Sender<VodMsg>& vod_db();

}  // namespace tarn::lib
