#include "tarn_web/web/http/connection.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "tarn_web/web/http/date.hpp"
#include "util/text/uri.hpp"

namespace tarn::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using namespace std::chrono_literals;

// Protocol settings. A keep-alive connection waits this long for the next request, and each write of an
// answer must make progress within its own timeout; a request keeps to the connection's `RequestTimeouts`.
constexpr auto idle_timeout = 60s;
constexpr auto write_timeout = 60s;

constexpr std::uint32_t header_limit = 16 * 1024;
// Beast caps a header but neither a chunk line nor the trailers: it keeps either whole in the read buffer
// until its end arrives, so a client that never ends one would grow the buffer without end. The buffer is
// bounded instead, for each part of a request: while a header is read it holds a whole header (pipelined
// requests wait in the socket, not here); while a body is read, body bytes pass on to the handler's or the
// drain's piece and the buffer needs room only for a chunk line or the trailers. A request that fills it is
// malformed (400).
constexpr std::size_t header_buffer_limit = header_limit + 1024;
constexpr std::size_t body_buffer_limit = 4 * 1024;
// A body the handler did not read is read and dropped up to this size, to keep the connection; beyond it the
// connection closes after the answer.
constexpr std::uint64_t drain_limit = 64 * 1024;
// Closing with request bytes still arriving would make the kernel reset the connection, and the client could
// lose the answer just sent; so the sending side closes first and arriving bytes are dropped for a while.
constexpr auto linger_time = 2s;
constexpr std::size_t linger_limit = 4 * 1024 * 1024;
// Files are sent in pieces of at most this size.
constexpr std::size_t file_chunk = 64 * 1024;

using Parser = http::request_parser<http::buffer_body>;
using Clock = ConnectionSlot::Clock;

// Bounds the read buffer at `limit`, or at what it already holds when that is more (bytes that came with the
// header may still wait to be parsed).
void bound_buffer(beast::flat_buffer& buffer, std::size_t limit) { buffer.max_size(std::max(limit, buffer.size())); }

struct Connection {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::shared_ptr<const Service> service;
  std::shared_ptr<ConnectionSlot> slot;
  RequestTimeouts timeouts;
};

// The body of the request in progress, read only when a handler asks for it.
class BodyReader final : public BodySource {
 public:
  // `waited_since`: since when the connection has waited for this request (the slot's `waiting_since` until
  // its header was complete).
  BodyReader(Connection& conn, Parser& parser, bool expects_continue, Clock::time_point waited_since)
      : conn_(conn), parser_(parser), expects_continue_(expects_continue), waited_since_(waited_since) {}

  asio::awaitable<BodyResult> read_body(std::size_t limit) override {
    if (body_) co_return *body_;
    if (failed_) co_return std::unexpected(*failed_);
    if (parser_.is_done()) {
      body_.emplace();
      co_return *body_;
    }
    if (auto length = parser_.content_length(); length && *length > limit) {
      // Refused by its announced length: not read, and no "100 Continue" invites it.
      failed_ = BodyError{BodyError::Kind::TooLarge, {}};
      co_return std::unexpected(*failed_);
    }
    if (expects_continue_) {
      continue_sent_ = true;
      error_code ec;
      conn_.stream.expires_after(write_timeout);
      co_await asio::async_write(conn_.stream, asio::buffer(continue_line),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        failed_ = BodyError{BodyError::Kind::Read, ec.message()};
        co_return std::unexpected(*failed_);
      }
    }
    // The request begins once its body is whole: until then the connection waits for it as for a header, so
    // at the cap it gives way in its turn and the stop closes it at once, and a client that trickles a form
    // holds the connection no better than silence.
    conn_.slot->waiting_since = waited_since_;
    auto receiving = receive(limit);
    BodyResult received = co_await std::move(receiving);
    conn_.slot->waiting_since = ConnectionSlot::answering;
    if (!received) {
      failed_ = std::move(received.error());
      co_return std::unexpected(*failed_);
    }
    body_ = std::move(*received);
    co_return *body_;
  }

  // Whether the connection was told to go (by `close_if_waiting`) while the body was still coming: the
  // request never began, and the connection closes without an answer, as one waiting for a header does.
  bool gave_way() const { return gave_way_; }

  bool done() const { return parser_.is_done(); }
  // A client that waits for "100 Continue" and never got it may or may not send its body: the connection
  // cannot be kept.
  bool continue_owed() const { return expects_continue_ && !continue_sent_ && !parser_.is_done(); }
  bool failed() const { return failed_.has_value(); }
  // An unread body whose announced length is over the drain limit.
  bool too_large_to_drain() const {
    auto length = parser_.content_length_remaining();
    return length && *length > drain_limit;
  }

  // Reads the rest of the body and drops it; false when more than `drain_limit` bytes came or reading failed.
  asio::awaitable<bool> drain() {
    const auto started = Clock::now();
    std::vector<char> chunk(16 * 1024);
    std::uint64_t total = 0;
    while (!parser_.is_done()) {
      expire_body_read(started, total);
      error_code ec;
      total += co_await read_some(chunk, ec);
      if (total > drain_limit || ec) co_return false;
    }
    co_return true;
  }

 private:
  static constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

  asio::awaitable<BodyResult> receive(std::size_t limit) {
    const auto started = Clock::now();
    std::string body;
    std::vector<char> chunk(16 * 1024);
    for (;;) {
      expire_body_read(started, body.size());
      error_code ec;
      std::size_t got = co_await read_some(chunk, ec);
      body.append(chunk.data(), got);
      if (body.size() > limit) co_return std::unexpected(BodyError{BodyError::Kind::TooLarge, {}});
      if (ec) {
        gave_way_ = conn_.slot->stopping.load();
        co_return std::unexpected(BodyError{BodyError::Kind::Read, ec.message()});
      }
      if (parser_.is_done()) co_return body;
    }
  }

  // Sets the expiry of the next read of a body whose reading began at `started`: the request timeout for the
  // whole body, and the minimum rate for the `received` bytes that have come. At once when the connection was
  // told to go: `close_if_waiting` ends a read under way, but it may have run between two reads, or before
  // the handler asked for the body, while the connection still counted as answering.
  void expire_body_read(Clock::time_point started, std::uint64_t received) {
    if (conn_.slot->stopping.load()) {
      conn_.stream.expires_at(Clock::now());
      return;
    }
    const RequestTimeouts& timeouts = conn_.timeouts;
    const auto earned = std::chrono::milliseconds(received * 1000 / RequestTimeouts::body_min_rate);
    conn_.stream.expires_at(std::min(started + timeouts.request, started + timeouts.body_grace + earned));
  }

  // Reads what comes next of the body into `chunk`, with one read of the socket at most, so that each read has
  // the expiry that what came before it earned; a full chunk is not an error.
  asio::awaitable<std::size_t> read_some(std::vector<char>& chunk, error_code& ec) {
    parser_.get().body().data = chunk.data();
    parser_.get().body().size = chunk.size();
    bound_buffer(conn_.buffer, body_buffer_limit);
    co_await http::async_read_some(conn_.stream, conn_.buffer, parser_, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    co_return chunk.size() - parser_.get().body().size;
  }

  Connection& conn_;
  Parser& parser_;
  bool expects_continue_;
  Clock::time_point waited_since_;
  bool continue_sent_ = false;
  bool gave_way_ = false;
  std::optional<std::string> body_;
  std::optional<BodyError> failed_;
};

// Whether a Host field's value is a URI's host and optional port (RFC 3986's authority without user
// information): a registered name (an IPv4 address is one) or an IP literal in brackets, and a port up to
// 65535 or none. An empty value is a registered name: a client sends it for a target without an authority.
bool is_host_field(std::string_view value) {
  auto authority = text::read_uri_authority(value);
  if (!authority || authority->userinfo) return false;
  std::string_view port = authority->port;
  unsigned long number = 0;
  auto parsed = std::from_chars(port.data(), port.data() + port.size(), number);
  return port.empty() || (parsed.ec == std::errc() && number <= 65535);
}

bool has_no_body(http::status status) {
  unsigned code = static_cast<unsigned>(status);
  return code < 200 || code == 204 || code == 304;
}

// The status line and fields as they go on the wire.
std::string header_text(http::response<http::buffer_body>& message) {
  http::response_serializer<http::buffer_body> serializer(message);
  serializer.split(true);
  std::string text;
  error_code ec;
  while (!serializer.is_header_done()) {
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      for (auto buffer : beast::buffers_range_ref(buffers))
        text.append(static_cast<const char*>(buffer.data()), buffer.size());
      serializer.consume(beast::buffer_bytes(buffers));
    });
    if (ec) break;
  }
  return text;
}

// Waits until the socket takes more bytes, at most `write_timeout`.
asio::awaitable<error_code> wait_writable(beast::tcp_stream& stream, const std::shared_ptr<ConnectionSlot>& slot) {
  auto waiting = std::make_shared<bool>(true);
  asio::steady_timer timer(stream.get_executor(), write_timeout);
  // The expiry cancels the wait; it runs on the connection's executor, where the slot's stream is looked at.
  timer.async_wait([waiting, weak = std::weak_ptr<ConnectionSlot>(slot)](error_code ec) {
    auto held = weak.lock();
    if (!ec && *waiting && held && held->stream) held->stream->socket().cancel();
  });
  error_code ec;
  co_await stream.socket().async_wait(asio::ip::tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
  *waiting = false;
  timer.cancel();
  co_return ec;
}

error_code last_error() { return error_code(errno, boost::system::system_category()); }

// A file answer: the header, sent with MSG_MORE so that it leaves with the first file bytes, then the file
// straight from the page cache with sendfile; nothing of the file is copied through the program.
asio::awaitable<error_code> send_file(beast::tcp_stream& stream, const std::shared_ptr<ConnectionSlot>& slot,
                                      std::string header, const FilePart& file) {
  auto& socket = stream.socket();
  error_code ec;
  // Set once per connection: the setter makes its system call every time.
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
  if (ec) co_return ec;
  const int fd = socket.native_handle();
  std::string_view rest = header;
  off_t offset = static_cast<off_t>(file.offset());
  std::uint64_t left = file.length();
  while (!rest.empty() || left > 0) {
    ssize_t n = !rest.empty() ? ::send(fd, rest.data(), rest.size(), MSG_MORE | MSG_NOSIGNAL)
                              : ::sendfile(fd, file.fd(), &offset,
                                           static_cast<std::size_t>(std::min<std::uint64_t>(left, file_chunk)));
    if (n > 0) {
      if (!rest.empty())
        rest.remove_prefix(static_cast<std::size_t>(n));
      else
        left -= static_cast<std::uint64_t>(n);
      continue;
    }
    // The file shrank under us: the announced length can no longer be kept, so the connection ends.
    if (n == 0) co_return error_code(EIO, boost::system::system_category());
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return last_error();
    auto waiting = wait_writable(stream, slot);
    ec = co_await std::move(waiting);
    if (ec) co_return ec;
  }
  co_return error_code();
}

// Writes the answer: the whole of it, or for HEAD the header alone with the length the body would have.
asio::awaitable<error_code> write_response(beast::tcp_stream& stream, const std::shared_ptr<ConnectionSlot>& slot,
                                           Response& response, bool head, bool keep_alive) {
  if (response.has_invalid_header()) response = Response(http::status::internal_server_error);
  http::response<http::buffer_body> message(std::move(response.header_block()));
  message.version(11);
  message.set(http::field::date, http_date_now());
  message.keep_alive(keep_alive);
  const bool no_body = has_no_body(message.result());
  std::uint64_t length = no_body ? 0 : response.content_length();
  if (!no_body) message.content_length(length);
  const bool send_body = !head && !no_body && length > 0;

  if (send_body && response.file()) {
    auto sending = send_file(stream, slot, header_text(message), *response.file());
    co_return co_await std::move(sending);
  }
  auto& body = message.body();
  body.data = send_body ? const_cast<char*>(response.body().data()) : nullptr;
  body.size = send_body ? response.body().size() : 0;
  body.more = false;
  error_code ec;
  stream.expires_after(write_timeout);
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// Drops what still arrives for a while after our sending side closed.
asio::awaitable<void> linger(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  std::vector<char> scratch(16 * 1024);
  std::size_t total = 0;
  stream.expires_after(linger_time);
  while (total < linger_limit) {
    std::size_t got =
        co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    total += got;
  }
}

asio::awaitable<Response> answer(const Service& service, Request& request) {
  try {
    auto pending = service.dispatch(request);
    co_return co_await std::move(pending);
  } catch (const std::exception&) {
    // Handlers answer their failures as values; an exception here is a fault, never shown to the client.
  }
  co_return Response(http::status::internal_server_error);
}

// An answer made by the connection itself, before any handler: the connection closes after it.
asio::awaitable<void> refuse(Connection& conn, http::status status) {
  Response response(status);
  auto pending = write_response(conn.stream, conn.slot, response, false, false);
  error_code ec = co_await std::move(pending);
  if (!ec) co_await linger(conn.stream);
}

// One request and its answer; true when the connection stays open for the next one.
asio::awaitable<bool> exchange(Connection& conn) {
  bound_buffer(conn.buffer, header_buffer_limit);
  // Told to stop while it waits for a request, the connection closes: `close_if_waiting` ends a read under
  // way, and these checks come before the reads it may have run too early for.
  if (conn.slot->stopping.load()) co_return false;
  if (conn.buffer.size() == 0) {
    error_code ec;
    conn.stream.expires_after(idle_timeout);
    std::size_t got =
        co_await conn.stream.async_read_some(conn.buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || conn.slot->stopping.load()) co_return false;
    conn.buffer.commit(got);
  }

  Parser parser;
  parser.header_limit(header_limit);
  parser.body_limit(boost::none);  // the handlers and the drain set their own caps
  const auto waited_since = conn.slot->waiting_since.load();
  {
    error_code ec;
    conn.stream.expires_after(conn.timeouts.request);
    co_await http::async_read_header(conn.stream, conn.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    conn.slot->waiting_since = ConnectionSlot::answering;
    if (ec == http::error::header_limit) {
      co_await refuse(conn, http::status::request_header_fields_too_large);
      co_return false;
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
      co_return false;
    if (ec) {
      co_await refuse(conn, http::status::bad_request);
      co_return false;
    }
  }
  // A request names its host once, in a host's form; HTTP/1.1 must name it (RFC 9112, section 3.2).
  const auto& header = parser.get();
  const std::size_t hosts = header.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && header.version() >= 11) ||
      (hosts == 1 && !is_host_field(header[http::field::host]))) {
    co_await refuse(conn, http::status::bad_request);
    co_return false;
  }

  bool expects_continue = beast::iequals(parser.get()[http::field::expect], "100-continue");
  BodyReader body(conn, parser, expects_continue, waited_since);
  Request request(std::move(parser.get().base()), &body);
  Response response = co_await answer(*conn.service, request);
  if (body.gave_way()) co_return false;

  bool keep_alive = parser.keep_alive() && !conn.slot->stopping.load();
  bool body_left = !body.done();
  if (body_left && (body.failed() || body.continue_owed() || body.too_large_to_drain())) keep_alive = false;
  bool head = request.method() == http::verb::head;
  auto pending = write_response(conn.stream, conn.slot, response, head, keep_alive);
  error_code ec = co_await std::move(pending);
  if (ec) co_return false;
  // Told to stop while it answered (by the graceful stop, or to make room at the cap), it closes now.
  if (!keep_alive || conn.slot->stopping.load()) {
    if (body_left) co_await linger(conn.stream);
    co_return false;
  }
  // The answer is out: the connection waits for its next request while it drops what is left of this body,
  // so a client that trickles a body it sent unasked holds the connection no better than silence.
  conn.slot->waiting_since = ConnectionSlot::Clock::now();
  if (body_left) {
    bool drained = co_await body.drain();
    if (!drained) co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Service> service,
                                       std::shared_ptr<ConnectionSlot> slot, RequestTimeouts timeouts,
                                       std::function<void()> on_closed) {
  // However the task ends (its frame destroyed included), the slot forgets the stream and the server hears
  // of the close.
  struct Closed {
    ConnectionSlot* slot;
    std::function<void()> run;
    ~Closed() {
      slot->stream = nullptr;
      if (run) run();
    }
  } closed{slot.get(), std::move(on_closed)};
  Connection conn{beast::tcp_stream(std::move(socket)), {}, std::move(service), slot, timeouts};
  slot->stream = &conn.stream;
  for (;;) {
    bool again = co_await exchange(conn);
    if (!again) break;
  }
  error_code ec;
  conn.stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  conn.stream.close();
}

void close_if_waiting(const std::shared_ptr<ConnectionSlot>& slot) {
  slot->stopping.store(true);
  asio::post(slot->executor, [slot] {
    if (slot->waiting_since.load() == ConnectionSlot::answering || slot->stream == nullptr) return;
    // `cancel` ends the read under way. A header or a body may take several reads and this may run
    // between two: the expiry ends the next one as soon as it would wait.
    slot->stream->cancel();
    slot->stream->expires_at(ConnectionSlot::Clock::now());
  });
}

}  // namespace tarn::web
