// One HTTP/1.1 connection: read a request, let the service answer it, write the answer, and again while the
// client keeps the connection alive. This is where HEAD is answered (the GET answer without its body, with
// its Content-Length), where a response holding a refused header value becomes an empty 500, and where the
// protocol's limits hold: header size and timeouts, the body caps, `Expect: 100-continue`, what is left of a
// body the handler never read.
//
// Thread contract: the connection task runs on one executor that runs one handler at a time (a connection
// thread's loop); its socket, buffers and `ConnectionSlot::stream` are touched only there, and
// `waiting_since` is written only there. The server reaches a connection only through `close_if_waiting`,
// which posts to that executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "tarn_web/web/http/service.hpp"
#include "tarn_web/web/http/timeouts.hpp"

namespace tarn::web {

// What the server knows of an open connection.
struct ConnectionSlot {
  using Clock = std::chrono::steady_clock;
  // `waiting_since` from the end of a request's header to the end of its answer, but for the time a handler
  // waits for the request's body.
  static constexpr Clock::time_point answering = Clock::time_point::max();

  explicit ConnectionSlot(boost::asio::any_io_executor loop) : executor(std::move(loop)) {}

  boost::asio::any_io_executor executor;  // where the connection runs
  std::atomic<bool> stopping{false};      // set by the server: finish the exchange in progress, then close
  // Since when the connection has waited for a request: from its accept or its last answer until the next
  // request's header is complete, however many of its bytes have come, again while a handler waits for that
  // request's body (the request begins once its body is whole), and while what is left of the last request's
  // body is dropped (a header or a body trickled in holds the connection no better than silence). Written by
  // the connection; elsewhere only a hint, which may be stale by the time it is read.
  std::atomic<Clock::time_point> waiting_since{Clock::now()};
  boost::beast::tcp_stream* stream = nullptr;  // on the connection's executor only
};

// Serves requests on `socket` until the client leaves, an error or timeout ends the connection, or the slot
// is stopped. `on_closed` runs when the connection has closed, on its executor.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Service> service,
                                              std::shared_ptr<ConnectionSlot> slot, RequestTimeouts timeouts,
                                              std::function<void()> on_closed);

// Marks the connection as stopping and, when it waits for a request, closes it at once (a request whose body
// a handler was waiting for is left unanswered); any thread.
void close_if_waiting(const std::shared_ptr<ConnectionSlot>& slot);

}  // namespace tarn::web
