/*
 * Connects the logging library to the log database: the installed callback turns each record into
 * a LogMsg::Insert queued on the captured sender, then prints the record with the console settings
 * read at install time.
 */
#include "tarn_web/db/log/logger.hpp"

#include "util/misc/time.hpp"

namespace tarn::web {

void install_logger(Sender<LogMsg> sender) {
  // The sender is moved into the callback, so the callback holds its own sending end for as long
  // as the logger stays installed.
  log::install(log::Filter::from_env(), log::Console::from_env(),
               [sender = std::move(sender)](const log::Record& record, const log::Console& console) {
                 write_log_record(sender, console, record);
               });
}

void write_log_record(const Sender<LogMsg>& sender, const log::Console& console, const log::Record& record) {
  // The strings are copied so that the Insert owns its text once it is moved into the channel.
  LogMsg::Insert insert{
      .created = now_millis(),
      .line = record.line,
      .level = static_cast<std::uint8_t>(record.level),
      .target = std::string(record.target),
      .module_path = std::string(record.module_path),
      .message = std::string(record.message),
  };
  // A failed send loses only the stored row; the console line below is still written.
  if (!sender.send(std::move(insert))) log::write_console_line("sending on a closed channel");
  console.write(record);
}

}  // namespace tarn::web
