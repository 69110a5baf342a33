/*
 * Runs a small HTTP/1.1 server on loopback for tests. The constructor binds a free port and starts
 * a listener thread, and each accepted connection gets a thread of its own. That thread reads
 * request heads, records each request, and dispatches it by path to a route, then to the fallback,
 * or else answers 404. It then writes the `SiteReply`, applying any delay, gzip, stall or close it
 * asks for. Routes, recorded requests, sockets, threads and the stop flag share one mutex. The
 * destructor sets the flag, shuts every socket down to unblock waiting threads, and joins them
 * all.
 */
#include "tarn_lib/func/tests/site_server.hpp"

#include <sys/socket.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "util/text/unicode.hpp"

namespace tarn::lib::testing {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Appends the value least significant byte first, as the gzip trailer needs.
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Matches the part before the first colon against `name` case-insensitively and returns the first
// match only; leading spaces and tabs of the value are dropped, while trailing ones are kept.
std::optional<std::string> SiteRequest::header(std::string_view name) const {
  std::string wanted = text::ascii_lower(name);
  for (const std::string& line : header_lines) {
    auto colon = line.find(':');
    if (colon == std::string::npos || text::ascii_lower(std::string_view(line).substr(0, colon)) != wanted) continue;
    std::string_view value = std::string_view(line).substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> SiteRequest::header_names() const {
  std::vector<std::string> names;
  for (const std::string& line : header_lines)
    names.push_back(text::ascii_lower(std::string_view(line).substr(0, line.find(':'))));
  return names;
}

SiteReply SiteReply::json(std::string body) {
  SiteReply reply;
  reply.headers.emplace_back("content-type", "application/json");
  reply.body = std::move(body);
  return reply;
}

// The reply has an empty body; only the status and `location` are set.
SiteReply SiteReply::redirect(unsigned status, std::string location) {
  SiteReply reply;
  reply.status = status;
  reply.headers.emplace_back("location", std::move(location));
  return reply;
}

// Frames a raw deflate stream as gzip: a fixed 10-byte header, the compressed data, then the
// CRC-32 and the input length, both little-endian.
std::string gzip_compress(std::string_view data) {
  namespace zlib = boost::beast::zlib;
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  zlib::deflate_stream stream;
  stream.reset(6, 15, 8, zlib::Strategy::normal);  // raw deflate; the gzip frame is written here
  zlib::z_params zs;
  zs.next_in = data.data();
  zs.avail_in = data.size();
  std::string chunk(1 << 16, '\0');
  for (;;) {
    zs.next_out = chunk.data();
    zs.avail_out = chunk.size();
    boost::system::error_code ec;
    // Each call finishes as much as fits in the 64 KiB chunk. `need_buffers` only means the chunk
    // filled up, so the loop continues with an empty chunk until `end_of_stream`.
    stream.write(zs, zlib::Flush::finish, ec);
    out.append(chunk.data(), chunk.size() - zs.avail_out);
    if (ec == zlib::error::end_of_stream) break;
    if (ec && ec != zlib::error::need_buffers) throw boost::system::system_error(ec);
  }
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  put_le32(out, crc.checksum());
  // The length is kept modulo 2^32, as the trailer field holds only 32 bits.
  put_le32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

// The network objects are used by the listener and connection threads. Every field from `mutex`
// down is touched only under `mutex`.
struct SiteServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread listener;

  mutable std::mutex mutex;
  std::condition_variable wake;  // stopping
  bool stopping = false;
  std::map<std::string, Handler> routes;
  Handler fallback_handler;
  std::vector<SiteRequest> recorded;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> connections;

  // Waits `d` unless the server stops first; false when it stops.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // `wait_for` with a predicate returns true when `stopping` became set, so the result is
    // negated.
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }

  void listen() {
    // Connection numbers start at 1 in accept order and are stored in every request, so tests can
    // tell which requests shared a connection.
    for (std::size_t number = 1;; ++number) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // Holding the lock while checking `stopping` and adding the socket means the destructor
      // either sees this socket and shuts it down, or this loop sees `stopping` and returns.
      std::lock_guard lock(mutex);
      if (ec || stopping) return;
      sockets.push_back(socket);
      connections.emplace_back([this, socket, number] { serve(*socket, number); });
    }
  }

  // Records every request, routed or not, before dispatch. The handler is copied out so it runs
  // without the lock, which lets it call `route` or `requests` without deadlocking.
  SiteReply handle(const SiteRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(request);
      if (auto it = routes.find(request.path); it != routes.end())
        handler = it->second;
      else
        handler = fallback_handler;
    }
    if (handler) return handler(request);
    SiteReply reply;
    reply.status = 404;
    reply.body = "no route";
    return reply;
  }

  void serve(tcp::socket& socket, std::size_t number) {
    asio::streambuf buffer;
    for (;;) {
      boost::system::error_code ec;
      // `n` covers the head up to and including the blank line; bytes read past it stay in
      // `buffer` for the next request on this connection.
      std::size_t n = asio::read_until(socket, buffer, "\r\n\r\n", ec);
      if (ec) return;
      std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
      buffer.consume(n);

      http::request_parser<http::empty_body> parser;
      parser.put(asio::buffer(head), ec);
      // `need_more` is expected because only the head is fed to the parser.
      if (ec && ec != http::error::need_more) return;
      SiteRequest request;
      request.connection = number;
      request.method = std::string(parser.get().method_string());
      request.target = std::string(parser.get().target());
      if (request.target.starts_with('/'))
        request.path = request.target.substr(0, request.target.find('?'));
      else if (auto scheme = request.target.find("://"); scheme != std::string::npos) {
        auto slash = request.target.find('/', scheme + 3);
        request.path =
            slash == std::string::npos ? "/" : request.target.substr(slash, request.target.find('?', slash) - slash);
      } else {
        request.path = "/";
      }
      // Skips the request line and collects one entry per header line; the loop ends once only the
      // final CRLF remains.
      std::size_t line_start = head.find("\r\n") + 2;
      while (line_start + 2 < head.size()) {
        std::size_t end = head.find("\r\n", line_start);
        request.header_lines.push_back(head.substr(line_start, end - line_start));
        line_start = end + 2;
      }
      // A CONNECT is always answered and then closed, whatever its keep-alive header says.
      bool keep_alive = parser.get().keep_alive() && request.method != "CONNECT";

      SiteReply reply = handle(request);
      // A delayed reply is dropped, and the thread ends, when the server stops during the wait.
      if (reply.delay.count() > 0 && !wait(reply.delay)) return;
      if (!send(socket, reply)) return;
      if (reply.close || !keep_alive) {
        // The thread ends here; the socket stays in `sockets` until the destructor.
        socket.shutdown(tcp::socket::shutdown_both, ec);
        return;
      }
    }
  }

  // Writes the reply; false when the connection is done with (a stall, or a write that failed).
  bool send(tcp::socket& socket, const SiteReply& reply) {
    http::response<http::string_body> response;
    response.version(11);
    response.result(reply.status);
    for (const auto& header : reply.headers) response.insert(header.first, header.second);
    if (reply.gzip) {
      response.set(http::field::content_encoding, "gzip");
      response.body() = gzip_compress(reply.body);
    } else {
      response.body() = reply.body;
    }
    // Sets `Content-Length` from the final body, which is the compressed one when gzip is on.
    response.prepare_payload();
    std::ostringstream text;
    text << response.base();
    std::string head = text.str();
    const std::string& body = response.body();
    // With `stall_after`, `Content-Length` still announces the full body, but only the first bytes
    // are written, so the client waits for the rest.
    std::size_t body_bytes = reply.stall_after ? std::min(*reply.stall_after, body.size()) : body.size();

    boost::system::error_code ec;
    asio::write(socket, std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(body.data(), body_bytes)},
                ec);
    if (ec) return false;
    if (reply.stall_after) {
      // Nothing more is sent; the read ends when the client gives up or the server stops.
      char byte;
      // Blocks until the client closes or the destructor shuts the socket down.
      socket.read_some(asio::buffer(&byte, 1), ec);
      return false;
    }
    return true;
  }
};

SiteServer::SiteServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port; the real port is read back after `listen`.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // The listener starts only after `port_` is set and the acceptor listens.
  impl_->listener = std::thread([this] { impl_->listen(); });
}

SiteServer::~SiteServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Shutting the sockets down wakes the threads blocked on them in accept and read.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& socket : impl_->sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
  }
  // The notification wakes any connection thread inside `wait` so that it gives up its delay.
  impl_->wake.notify_all();
  // The listener is joined first, so `connections` no longer grows while its threads are joined.
  impl_->listener.join();
  for (auto& thread : impl_->connections) thread.join();
}

void SiteServer::route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // A second call for the same path replaces its handler; paths are matched exactly, without the
  // query.
  impl_->routes[std::move(path)] = std::move(handler);
}

void SiteServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback_handler = std::move(handler);
}

std::string SiteServer::url(std::string_view path) const {
  // `path` is appended as given, so it should begin with "/".
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<SiteRequest> SiteServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy in the order the requests reached `handle`, across all connections.
  return impl_->recorded;
}

}  // namespace tarn::lib::testing
