// The resource database file tarn_rsrc.db: its tables, how it is opened, and `rsrc_db()`, the process-wide
// sending end of its worker's channel. The first call of `open_rsrc_db` or `rsrc_db`, from any thread, opens
// the database and starts the worker; `rsrc_db` ends the process when that failed. Safe from any thread.
#pragma once

#include <string_view>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/msg.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::lib {

// The CREATE script: the sites' table and indexes, an empty line, the crawled items' table and indexes.
extern const std::string_view rsrc_create_script;
extern const DatabaseSpec rsrc_db_spec;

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
