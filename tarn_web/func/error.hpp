// AppError, the web layer's error (web and log databases, pages, the web front's tasks), and UserError, the
// account error inside it. Each variant has a fixed display text; AppError wraps the catalogue's LibError.
// Plain values: copy and move freely between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quill/func/error.hpp"
#include "tarn_lib/error.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web {

struct LogMsg;
struct WebMsg;

class UserError {
 public:
  struct Msg {
    std::string message;
  };
  struct WrongPassword {
    std::string user_name;
  };
  using Variant = std::variant<Msg, WrongPassword>;

  template <class V>
  requires std::is_constructible_v<Variant, V> UserError(V v) : value(std::move(v)) {}

  std::string text() const;
  std::string debug() const;
  Variant value;
};

class AppError {
 public:
  struct Lua {
    std::string message;
  };
  struct NotFound {};
  struct Quill {
    std::string message;
  };
  struct Io {
    lib::IoError error;
  };
  struct Recv {};
  struct RecvOneshot {};
  struct Database {
    sql::SqlError error;
  };
  struct SendLog {
    std::shared_ptr<LogMsg> message;
  };
  struct SendRsrc {
    std::shared_ptr<lib::RsrcMsg> message;
  };
  struct SendUnit {};
  struct SendVod {
    std::shared_ptr<lib::VodMsg> message;
  };
  struct SendWeb {
    std::shared_ptr<WebMsg> message;
  };
  struct Json {
    lib::JsonError error;
  };
  struct Task {
    JoinError error;
  };
  struct User {
    UserError error;
  };
  struct Uuid {
    UuidError error;
  };
  struct TarnLib {
    lib::LibError error;
  };
  using Variant = std::variant<Lua, NotFound, Quill, Io, Recv, RecvOneshot, Database, SendLog, SendRsrc, SendUnit,
                               SendVod, SendWeb, Json, Task, User, Uuid, TarnLib>;

  template <class V>
  requires std::is_constructible_v<Variant, V> AppError(V v) : value(std::move(v)) {}
  AppError(sql::SqlError error) : value(Database{std::move(error)}) {}
  AppError(lib::LibError error) : value(TarnLib{std::move(error)}) {}
  AppError(UserError error) : value(User{std::move(error)}) {}
  AppError(UuidError error) : value(Uuid{std::move(error)}) {}
  AppError(lib::IoError error) : value(Io{error}) {}
  AppError(lib::JsonError error) : value(Json{std::move(error)}) {}
  AppError(JoinError error) : value(Task{std::move(error)}) {}

  std::string text() const;
  std::vector<std::string> causes() const;
  std::string debug() const;

  // True for the two answers the web front turns into its 404 page: NotFound, and a catalogue query that
  // returned no rows.
  bool is_not_found() const;

  Variant value;
};

// Any template-engine error becomes AppError::Quill with the engine's text.
AppError error_from_quill(const quill::TemplateError& error);

template <class T>
using AppResult = std::expected<T, AppError>;

}  // namespace tarn::web
