// The tarn_web program: builds the runtime and runs the main routine on the main thread. The main routine
// starts everything in a fixed order (the four databases, the log clean-up, the crawler schedule of every
// stored resource site, the web server), then waits at the console for the stop command (or SIGINT /
// SIGTERM), stops the web server gracefully and ends the process. A stop signal that comes while the start
// waits for another program holding a database file ends it there, before the log clean-up, a crawler or the
// web server starts.
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/search/search.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/main/console.hpp"
#include "tarn_web/main/databases.hpp"
#include "tarn_web/main/exit.hpp"
#include "tarn_web/main/log_cleanup.hpp"
#include "tarn_web/main/open_files.hpp"
#include "tarn_web/main/port.hpp"
#include "tarn_web/main/web_server.hpp"
#include "tarn_web/web/admin/rsrc/crawler.hpp"
#include "tarn_web/web/http/timeouts.hpp"
#include "util/log/console.hpp"
#include "util/log/log.hpp"
#include "util/misc/fatal.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web";

lib::LibResult<std::vector<lib::Site>> list_sites() {
  return lib::request_sites([](lib::SitesReply reply) { return lib::RsrcMsg::List{0, 65535, std::move(reply)}; });
}

[[noreturn]] void main_routine(Runtime& runtime, const std::vector<std::string>& args) {
  auto timeouts = RequestTimeouts::from_environment();
  if (!timeouts) refuse_start(timeouts.error());
  if (auto delay = lib::set_first_step_delay_from_environment(); !delay) refuse_start(delay.error());
  if (auto opened = open_databases(); !opened) {
    if (opened.error().stopped) end_stopped_start(opened.error().message);
    refuse_start(opened.error().message);
  }
  spawn(runtime.executor(), auto_delete_logs());

  use_crawler_executor(runtime.executor());
  auto sites = list_sites();
  if (!sites) {
    std::string text = AppError(std::move(sites.error())).text();
    log::write_console_line(text);
    TARN_WARN(target, "{}", text);
    end_process(EXIT_SUCCESS);
  }
  for (const lib::Site& site : *sites) {
    schedule_crawler(site, CrawlerKind::Detail);
    schedule_crawler(site, CrawlerKind::List);
  }

  auto port = parse_port(args);
  if (!port) {
    log::write_console_line("Invalid port number");
    end_process(EXIT_FAILURE);
  }
  print_line(fmt::format("Starting web server at localhost:{}", *port));

  CancellationToken token;
  auto server = spawn(runtime.executor(), run_web_server(*port, token, *timeouts));
  // The console loop runs whether or not the server could bind: the operator always ends the program.
  wait_for_stop();
  token.cancel();
  server.wait();
  print_line("Finished, see you next time");
  end_process(EXIT_SUCCESS);
}

}  // namespace
}  // namespace tarn::web

int main(int argc, char** argv) {
  tarn::web::raise_open_file_limit();
  tarn::web::block_stop_signals();
  tarn::lib::set_opening_stop(tarn::web::stop_signal_pending);
  tarn::set_thread_name("main");
  std::optional<tarn::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    tarn::fatal(fmt::format("Failed building the Runtime: {}", e.what()));
  }
  tarn::web::main_routine(*runtime, std::vector<std::string>(argv, argv + argc));
}
