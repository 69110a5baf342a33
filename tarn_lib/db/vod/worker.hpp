// The video worker: `VodWorker`, the body that the video database's worker thread runs for every request it
// takes from its channel, on that thread's connection, with the parsed records and the newest-records list it
// keeps between requests (record_cache.hpp); and `vod_db()`, the process-wide sending end of that channel (the
// first call of it or of `open_vod_db`, from any thread, opens tarn_vod.db and starts the worker; `vod_db()`
// ends the process when that failed). `vod_db()` is safe from any thread; a `VodWorker` belongs to the one
// thread that runs it, always on one connection.
#pragma once

#include <optional>
#include <vector>

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/db/vod/msg.hpp"
#include "tarn_lib/db/vod/record_cache.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::lib {

class VodWorker {
 public:
  // Runs one request to its end and answers it. A handler that throws leaves the answer to the worker loop,
  // which answers it with the error (worker.hpp), as for every database; the parsed records are dropped
  // first, since what it wrote is unknown. What a write changed is read afresh by the next request.
  void operator()(sql::Connection& conn, VodMsg&& msg);

  const RecordCache& cache() const { return cache_; }

 private:
  // The records a request wrote when it is a write that succeeded, none for a read, nothing for a write that
  // failed.
  using Written = std::optional<std::vector<RecordId>>;

  // Answers the request.
  Written run(sql::Connection& conn, VodMsg&& msg);
  Written handle(sql::Connection& conn, VodMsg::Insert&& m);
  Written handle(sql::Connection& conn, VodMsg::Update&& m);
  Written handle(sql::Connection& conn, VodMsg::Delete&& m);
  Written handle(sql::Connection& conn, VodMsg::StoreCrawled&& m);
  Written handle(sql::Connection& conn, VodMsg::Count&& m);
  Written handle(sql::Connection& conn, VodMsg::Get&& m);
  Written handle(sql::Connection& conn, VodMsg::AdminList&& m);
  Written handle(sql::Connection& conn, VodMsg::PublicGet&& m);
  Written handle(sql::Connection& conn, VodMsg::PublicMinors&& m);
  Written handle(sql::Connection& conn, VodMsg::PublicMajor&& m);
  Written handle(sql::Connection& conn, VodMsg::PublicLatest&& m);
  Written handle(sql::Connection& conn, VodMsg::StorePage&& m);
  Written handle(sql::Connection& conn, VodMsg::SetPublic&& m);
  Written handle(sql::Connection& conn, VodMsg::SetMajor&& m);

  RecordCache cache_;
  KeptList latest_;  // the public list of the newest records
};

// The outcome of opening the database (the program's start calls it, before anything listens).
LibResult<void> open_vod_db();
const Sender<VodMsg>& vod_db();

// The process-wide read-only connections of tarn_vod.db for its searches (readers.hpp). The first call of
// `open_vod_readers` or `vod_readers`, from any thread, opens the database first, then the readers;
// `vod_readers` ends the process when that failed. The program's start calls `open_vod_readers`.
class ReaderPool;
LibResult<void> open_vod_readers();
ReaderPool& vod_readers();

}  // namespace tarn::lib
