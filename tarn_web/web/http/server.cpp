#include "tarn_web/web/http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tarn_lib/error.hpp"
#include "tarn_web/web/http/connection.hpp"
#include "util/log/console.hpp"
#include "util/misc/fatal.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A failed accept is mostly a full descriptor table; retrying at once would spin.
constexpr auto accept_retry_pause = std::chrono::milliseconds(100);

// The threads that run connections: one event loop per thread, each connection kept on one of them. A
// connection's steps then never wait for a lock of a shared queue nor hop between threads, which a single
// loop run by every thread would make them do at each step. As many as the runtime has threads; created on
// first use and never torn down (they end with the process).
class ConnectionThreads {
 public:
  ConnectionThreads() {
    std::size_t count = Runtime::configured_threads();
    for (std::size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<asio::io_context>(1));
    for (auto& loop : loops_) {
      std::thread([loop = loop.get()] {
        set_thread_name("connections");
        auto keep = asio::make_work_guard(*loop);
        loop->run();
      }).detach();
    }
  }
  // The loop of the next connection, taken in turn.
  asio::any_io_executor next() { return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->get_executor(); }

 private:
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::atomic<std::size_t> turn_{0};
};

ConnectionThreads& connection_threads() {
  static auto* threads = new ConnectionThreads();
  return *threads;
}

// The open connections, and the signal that the last one closed after the stop.
class Connections {
 public:
  void add(const std::shared_ptr<ConnectionSlot>& slot) {
    std::lock_guard guard(lock_);
    open_.insert(slot);
    if (stopping_) close_if_idle(slot);
  }
  void remove(const std::shared_ptr<ConnectionSlot>& slot) {
    std::lock_guard guard(lock_);
    open_.erase(slot);
    if (stopping_ && open_.empty()) all_closed_.cancel();
  }
  void stop() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    // Every connection is marked before the first idle one closes, so no answer that leaves after that close
    // still offers to keep its connection.
    for (const auto& slot : open_) slot->stopping.store(true);
    for (const auto& slot : open_) close_if_idle(slot);
    if (open_.empty()) all_closed_.cancel();
  }
  const CancellationToken& all_closed() const { return all_closed_; }

 private:
  std::mutex lock_;
  std::set<std::shared_ptr<ConnectionSlot>> open_;
  bool stopping_ = false;
  CancellationToken all_closed_;
};

}  // namespace

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<const Router> router,
                            CancellationToken token) {
  auto connections = std::make_shared<Connections>();
  // The listener is closed on its own strand, which ends the accept below.
  std::uint64_t on_stop = token.on_cancel([acceptor] {
    asio::post(acceptor->get_executor(), [acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  });
  boost::system::error_code last_failure;
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(connection_threads().next(),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (token.is_cancelled()) break;
    if (ec) {
      // One line per run of failures: a full descriptor table fails every retry until a connection closes.
      if (ec != last_failure) log::write_console_line("TCP Accept Error: " + lib::IoError{ec}.text());
      last_failure = ec;
      bool stopped = co_await sleep_or_cancel(accept_retry_pause, token);
      if (stopped) break;
      continue;
    }
    last_failure = {};
    socket.set_option(tcp::no_delay(true), ec);
    auto slot = std::make_shared<ConnectionSlot>(socket.get_executor());
    connections->add(slot);
    auto loop = slot->executor;
    asio::co_spawn(loop, serve_connection(std::move(socket), router, slot, [connections, slot] {
                     connections->remove(slot);
                   }),
                   asio::detached);
  }
  token.remove_callback(on_stop);
  {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  }
  connections->stop();
  co_await connections->all_closed().cancelled();
}

}  // namespace tarn::web
