#include "tarn_web/web/http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <set>

#include "tarn_lib/error.hpp"
#include "tarn_web/web/http/connection.hpp"
#include "util/log/console.hpp"

namespace tarn::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A failed accept is mostly a full descriptor table; retrying at once would spin.
constexpr auto accept_retry_pause = std::chrono::milliseconds(100);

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

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, asio::any_io_executor executor,
                            std::shared_ptr<const Router> router, CancellationToken token) {
  auto connections = std::make_shared<Connections>();
  // The listener is closed on its own strand, which ends the accept below.
  std::uint64_t on_stop = token.on_cancel([acceptor] {
    asio::post(acceptor->get_executor(), [acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  });
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::make_strand(executor),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (token.is_cancelled()) break;
    if (ec) {
      log::write_console_line("TCP Accept Error: " + lib::IoError{ec}.text());
      bool stopped = co_await sleep_or_cancel(accept_retry_pause, token);
      if (stopped) break;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto slot = std::make_shared<ConnectionSlot>(socket.get_executor());
    connections->add(slot);
    auto strand = slot->executor;
    asio::co_spawn(strand, serve_connection(std::move(socket), router, slot, [connections, slot] {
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
