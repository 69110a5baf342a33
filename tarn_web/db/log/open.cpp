#include "tarn_web/db/log/open.hpp"

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/log/logger.hpp"
#include "tarn_web/db/log/worker.hpp"

namespace tarn::web {

Sender<LogMsg> open_log_db() { return lib::open_worker<LogMsg>(log_db_spec, run_log_worker, install_logger); }

const Sender<LogMsg>& log_db() {
  static lib::DatabaseHandle<LogMsg> handle(open_log_db);
  return handle.get();
}

}  // namespace tarn::web
