// The web database tarn_web.db: its table script (tables `user` and `web_setting`) and its DatabaseSpec (key
// from TARN_WEB_DB_KEY). Constants; safe from any thread.
#pragma once

#include <string_view>

#include "tarn_lib/db/open.hpp"

namespace tarn::web {

extern const std::string_view web_create_script;
extern const lib::DatabaseSpec web_db_spec;

}  // namespace tarn::web
