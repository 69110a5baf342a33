// The HTTP server: accepts connections on a bound listener and serves each on a task of its own until the
// stop token fires; then it stops gracefully: the listener closes (new connections are refused), every
// exchange in progress is answered, idle keep-alive connections close at once, and `serve` completes when
// the last connection has closed.
//
// Thread contract: `serve` runs as one task on the runtime; the listener is used on its own strand, each
// connection on a strand of its own. The token may fire on any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "tarn_web/web/router.hpp"
#include "util/runtime/cancel.hpp"

namespace tarn::web {

// `acceptor` is listening and bound to a strand; connections get strands of `executor`. A failed accept
// (too many open files, say) is printed on the error console and retried after a short pause.
boost::asio::awaitable<void> serve(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                   boost::asio::any_io_executor executor, std::shared_ptr<const Router> router,
                                   CancellationToken token);

}  // namespace tarn::web
