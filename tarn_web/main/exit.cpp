#include "tarn_web/main/exit.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tarn_web/db/log/worker.hpp"
#include "util/log/console.hpp"

namespace tarn::web {

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The worker answers in order, so once this List is answered every record logged before it is stored.
  auto reply = make_reply<LogRowsReply>();
  if (log_db().send(LogMsg::List{0, 0, std::move(reply.first)})) reply.second.wait_for(std::chrono::seconds(2));
  std::_Exit(status);
}

namespace {

[[noreturn]] void end_start(std::string_view message, int status) {
  log::write_console_line(message);
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace

void refuse_start(std::string_view message) { end_start(message, EXIT_FAILURE); }

void end_stopped_start(std::string_view message) { end_start(message, EXIT_SUCCESS); }

}  // namespace tarn::web
