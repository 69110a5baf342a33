/*
 * Runs the HTTP server as a coroutine: it binds an IPv4 listener on the given port, builds the
 * router from the executor and token, then spawns `serve` on a strand that also owns the acceptor
 * and awaits its end. A bind failure is printed and ends the coroutine without serving. An
 * exception escaping `serve` is printed, not rethrown, so the caller's await returns normally
 * either way.
 */
#include "tarn_web/main/web_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>

#include "tarn_lib/error.hpp"
#include "tarn_web/web/http/server.hpp"
#include "tarn_web/web/routes.hpp"
#include "util/log/console.hpp"
#include "util/log/log.hpp"

namespace tarn::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view target = "tarn_web";

// A listener on every IPv4 interface, or the error of the step that failed.
boost::system::error_code bind_listener(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  // Each later step runs only while `ec` is still clear, so the error returned is the first step's
  // failure.
  acceptor.open(endpoint.protocol(), ec);
  // Lets a restart bind while connections of the last run linger in TIME_WAIT; a live listener still refuses.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

}  // namespace

asio::awaitable<void> run_web_server(std::uint16_t port, CancellationToken token, RequestTimeouts timeouts) {
  TARN_DEBUG(target, "Web server is running at localhost:{}", port);
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  // The acceptor lives on the same strand `serve` runs on, so its operations and the server loop
  // do not run concurrently.
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  if (auto ec = bind_listener(*acceptor, port)) {
    log::write_console_line("TCP Listener Error: " + lib::IoError{ec}.text());
  } else {
    auto router = std::make_shared<const Router>(build_router(executor, token));
    try {
      auto serving =
          asio::co_spawn(strand, serve(acceptor, router, token, connection_cap(), timeouts), asio::use_awaitable);
      // Awaiting the spawned operation rethrows any exception `serve` ended with, which lands in
      // the handler below.
      co_await std::move(serving);
    } catch (const std::exception& e) {
      log::write_console_line(std::string("Server Error: ") + e.what());
    }
  }
  TARN_DEBUG(target, "Web server has stopped");
}

}  // namespace tarn::web
