// WebMsg, the request of the web worker: the template folder, and the account and settings requests. Async
// and blocking requesters send the same requests; only their way of waiting for the reply differs. A message
// is moved whole into the worker's channel and belongs to the worker from then on; its diagnostic form never
// shows a password.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/user_msg.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {

using TemplateDirReply = ReplySender<AppResult<std::filesystem::path>>;

struct WebMsg {
  // "templates" joined with the template name of the cached site information.
  struct TemplateDir {
    TemplateDirReply reply;
  };
  struct User {
    UserMsg msg;
  };
  struct Setting {
    SettingMsg msg;
  };
  using Variant = std::variant<TemplateDir, User, Setting>;

  template <class V>
  requires std::is_constructible_v<Variant, V> WebMsg(V v) : value(std::move(v)) {}

  std::string debug() const;

  Variant value;
};

}  // namespace tarn::web
