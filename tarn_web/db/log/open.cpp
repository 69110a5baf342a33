/*
 * Creates the log database handle on first use and shares it between opening and sending, so the
 * first of open_log_db or log_db from any thread starts the worker with the log schema, the worker
 * body and the logger installer.
 */
#include "tarn_web/db/log/open.hpp"

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/log/logger.hpp"
#include "tarn_web/db/log/worker.hpp"

namespace tarn::web {
namespace {

// A function-local static is constructed once, even under concurrent first calls.
const lib::DatabaseHandle<LogMsg>& handle() {
  static lib::DatabaseHandle<LogMsg> handle(
      [] { return lib::start_worker<LogMsg>(log_db_spec, run_log_worker, install_logger); });
  return handle;
}

}  // namespace

lib::LibResult<void> open_log_db() { return handle().open(); }

const Sender<LogMsg>& log_db() { return handle().get(); }

}  // namespace tarn::web
