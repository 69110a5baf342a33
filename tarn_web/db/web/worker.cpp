/*
 * Dispatches each WebMsg on the web worker, sending the template folder, user and setting requests
 * to their own handlers, and owns the process-wide database handle that is created on first use.
 */
#include "tarn_web/db/web/worker.hpp"

#include <fmt/format.h>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/site_info.hpp"

namespace tarn::web {

namespace {

std::filesystem::path template_dir(sql::Connection& conn) {
  auto info = read_site_info_on_worker(conn);
  // When the site info can't be read, the folder of the template named "default" is answered
  // instead of an error.
  return template_folder_of(info ? info->template_name : std::string("default"));
}

void handle(sql::Connection& conn, WebMsg::TemplateDir&& request) { request.reply.send(template_dir(conn)); }

void handle(sql::Connection& conn, WebMsg::User&& request) { handle_user_msg(conn, std::move(request.msg)); }

void handle(sql::Connection& conn, WebMsg::Setting&& request) { handle_setting_msg(conn, std::move(request.msg)); }

const lib::DatabaseHandle<WebMsg>& database_handle() {
  // A function-local static is initialized once in C++, even under concurrent first calls, so the
  // worker is started through this lambda only once.
  static lib::DatabaseHandle<WebMsg> handle([] { return lib::start_worker<WebMsg>(web_db_spec, run_web_worker); });
  return handle;
}

}  // namespace

void run_web_worker(sql::Connection& conn, WebMsg&& msg) {
  // Marks the current thread as the web worker on every message, before any handler runs.
  mark_web_worker_thread();
  std::visit([&](auto&& request) { handle(conn, std::move(request)); }, std::move(msg.value));
}

lib::LibResult<void> open_web_db() { return database_handle().open(); }

const Sender<WebMsg>& web_db() { return database_handle().get(); }

std::string WebMsg::debug() const {
  return std::visit(
      [](const auto& request) -> std::string {
        using T = std::decay_t<decltype(request)>;
        // Only user requests show their contents; the other kinds print fixed text.
        if constexpr (std::is_same_v<T, TemplateDir>) {
          return "TemplateDir { .. }";
        } else if constexpr (std::is_same_v<T, User>) {
          return fmt::format("User({})", request.msg.debug());
        } else {
          return "Setting(..)";
        }
      },
      value);
}

}  // namespace tarn::web
