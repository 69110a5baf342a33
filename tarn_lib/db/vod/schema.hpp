// The video database tarn_vod.db: its DatabaseSpec, with the CREATE script of `vod_detail` and its nine
// partial indexes (version 1), and the upgrades above it (version 2: the public searches' two indexes;
// version 3: the public latest list's).
// Queries name these indexes with INDEXED BY, so their names and WHERE clauses are part of the interface: a
// query naming a missing index, or one whose condition its WHERE clause does not imply, fails instead of
// running. Constants; safe from any thread.
#pragma once

#include <string_view>

#include "tarn_lib/db/open.hpp"

namespace tarn::lib {

inline constexpr std::string_view detail_table = "vod_detail";

extern const std::string_view vod_create_script;
extern const DatabaseSpec vod_db_spec;

}  // namespace tarn::lib
