// The resource database file tarn_rsrc.db: its tables, how it is opened, and `rsrc_db()`, the process-wide
// sending end of its worker's channel (the first call, from any thread, opens the database and starts the
// worker; a failure there ends the process). Safe from any thread.
#pragma once

#include <string_view>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/msg.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::lib {

// The CREATE script: the sites' table and indexes, an empty line, the crawled items' table and indexes.
extern const std::string_view rsrc_create_script;
extern const DatabaseSpec rsrc_db_spec;

const Sender<RsrcMsg>& rsrc_db();

}  // namespace tarn::lib
