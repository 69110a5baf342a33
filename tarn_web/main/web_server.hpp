// The web-server task: logs that it runs, binds "0.0.0.0:<port>" (IPv4, plain HTTP), builds the route table
// and serves it until the token fires, then stops gracefully and logs that it stopped. A failed bind prints
// "TCP Listener Error: " and the error on the error console and ends the task; the program goes on without a
// web server. Every connection keeps to `timeouts`. Started once by the main routine, which waits for its end.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "tarn_web/web/http/timeouts.hpp"
#include "util/runtime/cancel.hpp"

namespace tarn::web {

boost::asio::awaitable<void> run_web_server(std::uint16_t port, CancellationToken token, RequestTimeouts timeouts);

}  // namespace tarn::web
