/*
 * Renders AppError and UserError as display text, debug text and cause lists by visiting the held
 * variant with one lambda per alternative. It also decides which errors count as not found. A
 * wrapped error defers to its own text, debug or causes.
 */
#include "tarn_web/func/error.hpp"

#include <fmt/format.h>

#include "util/misc/overload.hpp"

namespace tarn::web {

// A Msg answers its message unchanged, ready to show to the user; a WrongPassword gets a fixed
// prefix before the name.
std::string UserError::text() const {
  return std::visit(Overload{
                        [](const Msg& e) { return e.message; },
                        [](const WrongPassword& e) { return "Wrong Password: " + e.user_name; },
                    },
                    value);
}

std::string UserError::debug() const {
  return std::visit(Overload{
                        [](const Msg& e) { return fmt::format("Msg({:?})", e.message); },
                        [](const WrongPassword& e) { return fmt::format("WrongPassword({:?})", e.user_name); },
                    },
                    value);
}

std::string AppError::text() const {
  // The five send alternatives share this one text; the undelivered message they hold is never
  // shown.
  const std::string closed_send = "sending on a closed channel";
  return std::visit(Overload{
                        [](const Lua& e) { return "Lua Error: " + e.message; },
                        [](const NotFound&) { return std::string("Not Found"); },
                        [](const Quill& e) { return "Quill Error: " + e.message; },
                        [](const Io& e) { return e.error.text(); },
                        [](const Recv&) { return std::string("receiving on a closed channel"); },
                        [](const RecvOneshot&) { return std::string("channel closed"); },
                        [](const Database& e) { return e.error.text(); },
                        [&](const SendLog&) { return closed_send; },
                        [&](const SendRsrc&) { return closed_send; },
                        [&](const SendUnit&) { return closed_send; },
                        [&](const SendVod&) { return closed_send; },
                        [&](const SendWeb&) { return closed_send; },
                        [](const Json& e) { return e.error.text(); },
                        [](const Task& e) { return e.error.text(); },
                        [](const User& e) { return e.error.text(); },
                        [](const Uuid& e) { return e.error.text(); },
                        [](const TarnLib& e) { return e.error.text(); },
                    },
                    value);
}

// Only Database and TarnLib errors carry a cause chain; every other alternative answers an empty
// list.
std::vector<std::string> AppError::causes() const {
  return std::visit(Overload{
                        [](const Database& e) { return e.error.causes(); },
                        [](const TarnLib& e) { return e.error.causes(); },
                        [](const auto&) { return std::vector<std::string>{}; },
                    },
                    value);
}

// Each debug form names its alternative. Send alternatives hide their message as { .. }, and Json
// shows only its message text.
std::string AppError::debug() const {
  return std::visit(Overload{
                        [](const Lua& e) { return fmt::format("Lua({:?})", e.message); },
                        [](const NotFound&) { return std::string("NotFound"); },
                        [](const Quill& e) { return fmt::format("Quill({:?})", e.message); },
                        [](const Io& e) { return fmt::format("Io({})", e.error.debug()); },
                        [](const Recv&) { return std::string("Recv(RecvError)"); },
                        [](const RecvOneshot&) { return std::string("RecvOneshot(RecvError(()))"); },
                        [](const Database& e) { return fmt::format("Database({})", e.error.debug()); },
                        [](const SendLog&) { return std::string("SendLog(SendError { .. })"); },
                        [](const SendRsrc&) { return std::string("SendRsrc(SendError { .. })"); },
                        [](const SendUnit&) { return std::string("SendUnit(())"); },
                        [](const SendVod&) { return std::string("SendVod(SendError { .. })"); },
                        [](const SendWeb&) { return std::string("SendWeb(SendError { .. })"); },
                        [](const Json& e) { return fmt::format("Json({:?})", e.error.message); },
                        [](const Task& e) { return fmt::format("Task({})", e.error.debug()); },
                        [](const User& e) { return fmt::format("User({})", e.error.debug()); },
                        [](const Uuid& e) { return fmt::format("Uuid({})", e.error.debug()); },
                        [](const TarnLib& e) { return fmt::format("TarnLib({})", e.error.debug()); },
                    },
                    value);
}

bool AppError::is_not_found() const {
  if (std::holds_alternative<NotFound>(value)) return true;
  // A catalogue error counts only when it holds a database error with no rows; any other catalogue
  // error, and every other alternative, gives false.
  if (const auto* lib = std::get_if<TarnLib>(&value))
    if (const auto* db = lib->error.database()) return db->is_no_rows();
  return false;
}

// Only the engine's text is kept; the template error itself is not stored.
AppError error_from_quill(const quill::TemplateError& error) { return AppError::Quill{error.text()}; }

}  // namespace tarn::web
