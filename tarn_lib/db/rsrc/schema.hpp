// The resource database tarn_rsrc.db: its table script and its DatabaseSpec (key from TARN_RSRC_DB_KEY).
// Constants; safe from any thread.
#pragma once

#include <string_view>

#include "tarn_lib/db/open.hpp"

namespace tarn::lib {

// The CREATE script: the sites' table and indexes, an empty line, the crawled items' table and indexes.
extern const std::string_view rsrc_create_script;
extern const DatabaseSpec rsrc_db_spec;

}  // namespace tarn::lib
