// Table operations shared by the catalogue tables; they run on the table's database worker.
#pragma once

#include <cstdint>
#include <string_view>

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "util/misc/record_id.hpp"
#include "util/misc/seam.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {

using CountReply = ReplySender<LibResult<std::uint64_t>>;

// Marks one row deleted (now): the changed-row count. There is deliberately no "deleted" = 0 condition:
// deleting a deleted row moves its deletion time.
LibResult<std::uint64_t> soft_delete(sql::Connection& conn, std::string_view table, const RecordId& id);

// Counts live rows, all of them (window < 1) or those updated strictly within the last `window_ms`.
LibResult<std::uint64_t> count_rows(sql::Connection& conn, std::string_view table, std::int64_t window_ms);

// The seam both operations call first, on the worker's thread, with their table: a test makes it throw to
// see how the requests that run them are answered then.
Seam<std::string_view>& table_operation_seam();

}  // namespace tarn::lib
