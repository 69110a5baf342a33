#include "tarn_web/web/http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <limits>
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
// The connections are capped so that the descriptors never run out: a connection holds at most three at
// once, its socket and a folder and a file (a template being read for its page, or a static file being
// opened and then sent).
constexpr std::size_t descriptors_per_connection = 3;
// Kept beside what is open when the server starts: the databases opened on first use, the crawlers'
// connections, the sanitizers' pipes in a test build. Each event loop adds `descriptors_per_loop`: the
// three of its own, made on first use, and a folder's "index.html" opened while the folder is still open.
constexpr std::size_t descriptor_reserve = 64;
constexpr std::size_t descriptors_per_loop = 4;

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
  asio::any_io_executor next() {
    return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->get_executor();
  }
  std::size_t size() const { return loops_.size(); }

 private:
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::atomic<std::size_t> turn_{0};
};

// Whether a connection waits in the listener's backlog now. The reactor's readiness is not enough: it
// watches for edges, and an edge from a connection that an accept has already taken can still be reported
// to the next wait, which would then close a connection for one that is not there.
bool connection_waiting(tcp::acceptor& acceptor) {
  pollfd listener{.fd = acceptor.native_handle(), .events = POLLIN, .revents = 0};
  return ::poll(&listener, 1, 0) == 1 && (listener.revents & POLLIN) != 0;
}

ConnectionThreads& connection_threads() {
  static auto* threads = new ConnectionThreads();
  return *threads;
}

// The descriptors the process holds now.
std::size_t open_descriptors() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

// The open connections, the signal that there is room for one more, and the signal that the last one closed
// after the stop.
class Connections {
 public:
  explicit Connections(std::size_t cap) : cap_(cap) {}

  void add(const std::shared_ptr<ConnectionSlot>& slot) {
    std::lock_guard guard(lock_);
    open_.insert(slot);
    if (stopping_) close_if_waiting(slot);
  }
  void remove(const std::shared_ptr<ConnectionSlot>& slot) {
    std::lock_guard guard(lock_);
    open_.erase(slot);
    if (open_.size() < cap_) room_.cancel();
    if (stopping_ && open_.empty()) all_closed_.cancel();
  }
  bool full() {
    std::lock_guard guard(lock_);
    return open_.size() >= cap_;
  }
  // At the cap, makes one connection close: the one that has waited longest for a request (idle, with its
  // header or the body a handler reads not yet complete, or dropping a body after its answer) at once, else a
  // busy one after its answer (one already stopping closes anyway). The token fires once there is room.
  CancellationToken make_room() {
    std::lock_guard guard(lock_);
    room_ = CancellationToken();
    if (open_.size() < cap_) {
      room_.cancel();
      return room_;
    }
    std::shared_ptr<ConnectionSlot> chosen;
    auto chosen_since = ConnectionSlot::answering;
    for (const auto& slot : open_) {
      if (slot->stopping.load()) continue;
      auto since = slot->waiting_since.load();
      if (!chosen || since < chosen_since) {
        chosen = slot;
        chosen_since = since;
      }
    }
    if (chosen) close_if_waiting(chosen);
    return room_;
  }
  void stop() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    // Every connection is marked before the first waiting one closes, so no answer that leaves after that close
    // still offers to keep its connection.
    for (const auto& slot : open_) slot->stopping.store(true);
    for (const auto& slot : open_) close_if_waiting(slot);
    if (open_.empty()) all_closed_.cancel();
  }
  const CancellationToken& all_closed() const { return all_closed_; }

 private:
  std::mutex lock_;
  const std::size_t cap_;
  std::set<std::shared_ptr<ConnectionSlot>> open_;
  CancellationToken room_;
  bool stopping_ = false;
  CancellationToken all_closed_;
};

}  // namespace

std::size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::size_t>::max();
  const std::size_t kept = open_descriptors() + descriptor_reserve + descriptors_per_loop * connection_threads().size();
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  // However few descriptors there are, one connection at a time is served.
  if (allowed < kept + descriptors_per_connection) return 1;
  return (allowed - kept) / descriptors_per_connection;
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<const Service> service,
                            CancellationToken token, std::size_t max_connections, RequestTimeouts timeouts) {
  auto connections = std::make_shared<Connections>(max_connections);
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
    if (connections->full()) {
      // A connection waiting to be accepted makes room for itself; until then it waits in the listen backlog.
      co_await acceptor->async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (token.is_cancelled()) break;
      if (ec) {
        bool stopped = co_await sleep_or_cancel(accept_retry_pause, token);
        if (stopped) break;
        continue;
      }
      if (!connection_waiting(*acceptor)) continue;
      CancellationToken room = connections->make_room();
      std::uint64_t wake = token.on_cancel([room] { room.cancel(); });
      co_await room.cancelled();
      token.remove_callback(wake);
      if (token.is_cancelled()) break;
      continue;
    }
    tcp::socket socket =
        co_await acceptor->async_accept(connection_threads().next(), asio::redirect_error(asio::use_awaitable, ec));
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
    asio::co_spawn(loop,
                   serve_connection(std::move(socket), service, slot, timeouts,
                                    [connections, slot] { connections->remove(slot); }),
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
