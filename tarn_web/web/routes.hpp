// The site's route table: `build_router` declares every route with its methods, decoders and handler, the
// nesting, the layers of sign_in_layers.hpp in their order, the not-found fallback and the static mount.
// Called once per start of the web server, on the runtime (the session layer may spawn a task).
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "tarn_web/web/router.hpp"
#include "util/runtime/cancel.hpp"

namespace tarn::web {

// `executor` and `token`: where the expired-session task runs, and what ends it (the server's stop).
Router build_router(boost::asio::any_io_executor executor, CancellationToken token);

}  // namespace tarn::web
