// WEB_DB: the web worker's process-wide sending end, opening tarn_web.db on first use from any thread
// (concurrent first users wait for the one opener). Any failure to open ends the process with a fatal
// report. The handle keeps a sender for ever, so the worker runs until the process ends.
#pragma once

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "tarn_web/db/web/msg.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::web {

Sender<WebMsg> open_web_db();
const Sender<WebMsg>& web_db();

// The public template folder ("templates" joined with the cached template name), awaited without holding
// a runtime thread: AppError::SendWeb when the request cannot be sent, AppError::RecvOneshot when the reply
// channel closes unanswered.
boost::asio::awaitable<AppResult<std::filesystem::path>> request_template_dir();

}  // namespace tarn::web
