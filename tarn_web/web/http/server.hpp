// The HTTP server: accepts connections on a bound listener and serves each on a task of its own until the
// stop token fires; then it stops gracefully: the listener closes (new connections are refused), every
// exchange in progress is answered, connections that wait for a request (idle, with its header not yet
// complete, with the body a handler reads not yet whole, or dropping the rest of a body after its answer)
// close at once, and `serve` completes when the last connection has closed.
//
// Thread contract: `serve` runs as one task on the runtime, on the strand of its listener; each connection
// runs on one of the connection threads, which this module starts on first use. The token may fire on any
// thread; `connection_cap` may be called on any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>

#include "tarn_web/web/http/service.hpp"
#include "tarn_web/web/http/timeouts.hpp"
#include "util/runtime/cancel.hpp"

namespace tarn::web {

// `acceptor` is listening and bound to the strand `serve` runs on. At most `max_connections` are open at
// once: then a connection waiting to be accepted makes one open connection close (the one that has waited
// longest for a request, idle, part-way through its header or through the body a handler reads, or dropping
// a body after its answer, at once; else a busy one after its answer) and is accepted in its place, so pages
// keep answering however many connections are held idle or trickle their headers or bodies, and a request
// whose header (and body, when its handler reads one) has come is answered. A failed accept (too many open
// files, say) is printed on the error console and retried after a short pause. Every connection keeps to
// `timeouts`.
boost::asio::awaitable<void> serve(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                   std::shared_ptr<const Service> service, CancellationToken token,
                                   std::size_t max_connections, RequestTimeouts timeouts);

// How many connections the process's limit of open descriptors allows, beside a reserve for the rest of the
// program (the databases, template and static files, the crawlers); read when the server starts, after the
// limit was raised.
std::size_t connection_cap();

}  // namespace tarn::web
