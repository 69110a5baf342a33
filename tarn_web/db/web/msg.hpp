// WebMsg, the request of the web worker: the template folder (for async or blocking requesters), and the
// account and settings requests. A message is moved whole into the worker's channel and belongs to the
// worker from then on; its diagnostic form never shows a password.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/user_msg.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {

using TemplateDirReply = ReplySender<std::filesystem::path>;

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
  // The same answer as TemplateDir, for a requester that blocks its thread.
  struct TemplateDirBlocking {
    TemplateDirReply reply;
  };
  using Variant = std::variant<TemplateDir, User, Setting, TemplateDirBlocking>;

  template <class V>
  requires std::is_constructible_v<Variant, V> WebMsg(V v) : value(std::move(v)) {}

  std::string debug() const;

  Variant value;
};

}  // namespace tarn::web
