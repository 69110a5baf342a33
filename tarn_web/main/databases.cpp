#include "tarn_web/main/databases.hpp"

#include <fmt/format.h>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_web/db/log/worker.hpp"
#include "tarn_web/db/web/worker.hpp"

namespace tarn::web {
namespace {

std::expected<void, DatabasesNotOpen> opened(const lib::DatabaseSpec& spec, const lib::LibResult<void>& outcome) {
  if (outcome) return {};
  // An opening fails as interrupted only when the program was told to stop while it waited.
  if (const sql::SqlError* engine = outcome.error().database(); engine && engine->is_interrupt())
    return std::unexpected(DatabasesNotOpen{
        fmt::format("The start was stopped while waiting for {}, which another program holds", spec.file_name), true});
  return std::unexpected(
      DatabasesNotOpen{fmt::format("Failed to open {}: {}", spec.file_name, outcome.error().text())});
}

}  // namespace

std::expected<void, DatabasesNotOpen> open_databases() {
  // Every key first, so that a key of the wrong form leaves no file made.
  for (const lib::DatabaseSpec* spec : {&log_db_spec, &web_db_spec, &lib::rsrc_db_spec, &lib::vod_db_spec})
    if (auto key = lib::database_key(*spec); !key) return std::unexpected(DatabasesNotOpen{std::move(key.error())});
  // The log database first: it installs the logger.
  if (auto log = opened(log_db_spec, open_log_db()); !log) return log;
  if (auto web = opened(web_db_spec, open_web_db()); !web) return web;
  if (auto rsrc = opened(lib::rsrc_db_spec, lib::open_rsrc_db()); !rsrc) return rsrc;
  if (auto vod = opened(lib::vod_db_spec, lib::open_vod_db()); !vod) return vod;
  // The searches' read-only connections, keyed now rather than by the first search.
  if (auto readers = opened(lib::rsrc_db_spec, lib::open_rsrc_readers()); !readers) return readers;
  return opened(lib::vod_db_spec, lib::open_vod_readers());
}

}  // namespace tarn::web
