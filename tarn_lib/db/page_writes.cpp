/*
 * Runs one fixed statement, such as run_page's BEGIN, SAVEPOINT or COMMIT, returning any prepare
 * or execute error unchanged.
 */
#include "tarn_lib/db/page_writes.hpp"

namespace tarn::lib::detail {

sql::Result<void> run_fixed(sql::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return {};
}

}  // namespace tarn::lib::detail
