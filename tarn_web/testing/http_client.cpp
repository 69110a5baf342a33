/*
 * Test-side HTTP over loopback: each network step (connect, write, read) is started as an
 * asynchronous Beast operation and driven to its end by running the caller's io_context, with the
 * stream's expiry bounding it. HttpClient writes each request text by hand on a fresh connection,
 * reads one response through a Beast parser and feeds its Set-Cookie fields to the CookieJar,
 * whose map becomes the Cookie field of later requests. RawConnection keeps one stream and one
 * flat_buffer across calls, so bytes the parser read ahead stay visible to read_bytes,
 * closed_by_server and server_spoke.
 */
#include "tarn_web/testing/http_client.hpp"

#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "tarn_web/web/http/date.hpp"

namespace tarn::web::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Strips only spaces and tabs, from both ends; an all-blank view becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

using boost::system::error_code;
using namespace std::chrono_literals;

// A blocking socket call cannot be given a deadline: a receive timeout on the socket only makes Asio's blocking
// read wait again. Each step runs as an asynchronous operation of the stream instead, whose expiry closes it.
constexpr auto step_limit = 60s;

// `bytes` stays 0 for completions that report no count.
struct StepResult {
  error_code ec;
  std::size_t bytes = 0;
};

// Runs one asynchronous operation, started by `start` with a completion handler, on the stream's own context
// until it ends, at most `step_limit`.
template <class Start>
StepResult run_step(asio::io_context& io, beast::tcp_stream& stream, Start start) {
  StepResult result;
  stream.expires_after(step_limit);
  // The default on `bytes` lets one handler also serve async_connect, whose completion carries
  // only an error code.
  start([&result](error_code ec, std::size_t bytes = 0) { result = {ec, bytes}; });
  // A context whose run has returned stays stopped until restarted, so without this every step
  // after the first would return at once.
  io.restart();
  // If the expiry passes first, the stream closes its socket and the operation completes with a
  // timeout error, so this still returns.
  io.run();
  return result;
}

void throw_on_error(const error_code& ec) {
  if (ec) throw boost::system::system_error(ec);
}

void connect_loopback(asio::io_context& io, beast::tcp_stream& stream, std::uint16_t port) {
  auto connected = run_step(io, stream, [&](auto handler) {
    stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), std::move(handler));
  });
  throw_on_error(connected.ec);
}

StepResult write_bytes(asio::io_context& io, beast::tcp_stream& stream, std::string_view bytes) {
  return run_step(io, stream, [&](auto handler) {
    asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), std::move(handler));
  });
}

template <class Body>
HttpReply to_reply(const http::response<Body>& message) {
  HttpReply reply;
  // The raw number is kept, so codes Beast has no name for still come through.
  reply.status = static_cast<int>(message.result_int());
  for (const auto& field : message) reply.headers.emplace_back(field.name_string(), field.value());
  // Responses read with an empty body (read_header) leave `reply.body` empty.
  if constexpr (std::is_same_v<Body, http::string_body>) reply.body = message.body();
  return reply;
}

HttpReply read_one(asio::io_context& io, beast::tcp_stream& stream, beast::flat_buffer& buffer, bool head) {
  http::response_parser<http::string_body> parser;
  // Lifts the parser's default body limit, so a large response is read whole instead of failing.
  parser.body_limit(boost::none);
  // For HEAD the parser must expect no body: otherwise it would wait for the bytes Content-Length
  // announces until the step expires.
  parser.skip(head);
  // Bytes past this response stay in `buffer`, where a RawConnection's next read finds them.
  auto read = run_step(io, stream, [&](auto handler) { http::async_read(stream, buffer, parser, std::move(handler)); });
  throw_on_error(read.ec);
  return to_reply(parser.get());
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& field : headers)
    if (beast::iequals(field.first, name)) return field.second;
  return std::nullopt;
}

std::vector<std::string> HttpReply::headers_named(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& field : headers)
    if (beast::iequals(field.first, name)) values.push_back(field.second);
  return values;
}

std::string HttpReply::describe() const {
  std::string text = fmt::format("status {}", status);
  for (const auto& field : headers) text += fmt::format(", {}: {}", field.first, field.second);
  std::string shown = body.size() > 300 ? body.substr(0, 300) + "…" : body;
  return text + fmt::format(", body ({} bytes): {}", body.size(), shown);
}

// Example: "sid=abc; Path=/; Max-Age=0" yields name sid and value abc, then walks Path and
// Max-Age; Max-Age 0 marks it removed, so sid is erased. A field whose first part has no '=' is
// skipped, and a later field for the same name replaces an earlier one.
void CookieJar::store(const HttpReply& reply) {
  for (const std::string& field : reply.headers_named("set-cookie")) {
    std::string_view rest = field;
    auto semi = rest.find(';');
    std::string_view pair = trim(rest.substr(0, semi));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(trim(pair.substr(0, eq)));
    std::string value(trim(pair.substr(eq + 1)));
    bool removed = false;
    // Walks the attributes after each ';' in turn; names other than Max-Age and Expires are
    // ignored.
    while (semi != std::string_view::npos) {
      rest = rest.substr(semi + 1);
      semi = rest.find(';');
      std::string_view attribute = trim(rest.substr(0, semi));
      auto attr_eq = attribute.find('=');
      std::string_view key = trim(attribute.substr(0, attr_eq));
      std::string_view attr_value = attr_eq == std::string_view::npos ? "" : trim(attribute.substr(attr_eq + 1));
      if (beast::iequals(key, "max-age") && (attr_value.starts_with('-') || attr_value == "0")) removed = true;
      if (beast::iequals(key, "expires")) {
        auto expires = parse_http_date(attr_value);
        // An Expires that does not parse is ignored; one at or before the current time removes the
        // cookie.
        if (expires && *expires <= static_cast<std::int64_t>(std::time(nullptr))) removed = true;
      }
    }
    if (removed)
      cookies_.erase(name);
    else
      cookies_[name] = value;
  }
}

// The map orders the pairs by name, so the field reads the same whatever order the cookies were
// set in.
std::string CookieJar::header() const {
  std::string text;
  for (const auto& cookie : cookies_) {
    if (!text.empty()) text += "; ";
    text += cookie.first + "=" + cookie.second;
  }
  return text;
}

std::optional<std::string> CookieJar::get(const std::string& name) const {
  auto it = cookies_.find(name);
  if (it == cookies_.end()) return std::nullopt;
  return it->second;
}

// Example: {"q", "a b&c"} gives "q=a+b%26c": unreserved bytes pass, space becomes '+', every other
// byte becomes %XX in upper case.
std::string form_encode(const Headers& fields) {
  auto encode = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      // The cast keeps bytes above 127 from reaching isalnum as negative values.
      auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~')
        out += c;
      else if (c == ' ')
        out += '+';
      else
        out += fmt::format("%{:02X}", byte);
    }
    return out;
  };
  std::string body;
  for (const auto& field : fields) {
    if (!body.empty()) body += '&';
    body += encode(field.first) + "=" + encode(field.second);
  }
  return body;
}

HttpReply HttpClient::get(const std::string& target, const Headers& headers) { return request("GET", target, headers); }

HttpReply HttpClient::head(const std::string& target, const Headers& headers) {
  return request("HEAD", target, headers);
}

HttpReply HttpClient::post_form(const std::string& target, const Headers& fields, const Headers& headers) {
  // The caller's fields come first, then the form Content-Type.
  Headers all = headers;
  all.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return request("POST", target, all, form_encode(fields));
}

HttpReply HttpClient::request(const std::string& method, const std::string& target, const Headers& headers,
                              const std::string& body) {
  // A fresh context and stream per request; the connection closes when the stream is destroyed on
  // return.
  asio::io_context io;
  beast::tcp_stream stream(io);
  connect_loopback(io, stream, port_);
  std::string host = host_ ? *host_ : fmt::format("127.0.0.1:{}", port_);
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, host);
  for (const auto& field : headers) text += field.first + ": " + field.second + "\r\n";
  // POST always carries a length, 0 when empty; other methods carry one only when a body is given.
  if (!body.empty() || method == "POST") text += fmt::format("Content-Length: {}\r\n", body.size());
  if (std::string cookie = cookies_.header(); !cookie.empty()) text += "Cookie: " + cookie + "\r\n";
  text += "\r\n";
  text += body;
  throw_on_error(write_bytes(io, stream, text).ec);
  beast::flat_buffer buffer;
  // For HEAD the parser is told no body follows.
  HttpReply reply = read_one(io, stream, buffer, method == "HEAD");
  // Cookies are taken from every reply, whatever its status.
  cookies_.store(reply);
  return reply;
}

// Connects at once; a failed or expired connect throws from the constructor.
RawConnection::RawConnection(std::uint16_t port) : stream_(io_) { connect_loopback(io_, stream_, port); }

RawConnection::~RawConnection() {
  error_code ignored;
  // The error is dropped so the destructor cannot throw.
  stream_.socket().close(ignored);
}

void RawConnection::send(std::string_view bytes) { throw_on_error(write_bytes(io_, stream_, bytes).ec); }

bool RawConnection::try_send(std::string_view bytes) { return !write_bytes(io_, stream_, bytes).ec; }

HttpReply RawConnection::read_reply(bool head) { return read_one(io_, stream_, buffer_, head); }

HttpReply RawConnection::read_header() {
  http::response_parser<http::empty_body> parser;
  parser.body_limit(boost::none);
  auto read = run_step(io_, stream_,
                       [&](auto handler) { http::async_read_header(stream_, buffer_, parser, std::move(handler)); });
  throw_on_error(read.ec);
  return to_reply(parser.get());
}

// Example: count 10 with 4 bytes already buffered takes those 4, then reads 6 directly; if the
// connection ends after 2 of them, 6 bytes come back.
std::string RawConnection::read_bytes(std::size_t count) {
  std::string out;
  std::size_t buffered = std::min(count, buffer_.size());
  out.append(static_cast<const char*>(buffer_.data().data()), buffered);
  buffer_.consume(buffered);
  if (out.size() < count) {
    std::string rest(count - out.size(), '\0');
    auto read = run_step(io_, stream_,
                         [&](auto handler) { asio::async_read(stream_, asio::buffer(rest), std::move(handler)); });
    out.append(rest.data(), read.bytes);
  }
  return out;
}

bool RawConnection::closed_by_server() {
  // Bytes already buffered mean the server sent more, so it did not close first.
  if (buffer_.size() > 0) return false;
  char byte;
  auto read = run_step(io_, stream_,
                       [&](auto handler) { stream_.async_read_some(asio::buffer(&byte, 1), std::move(handler)); });
  if (read.bytes > 0) {
    // The byte read is put back into the buffer, so later reads still see it.
    buffer_.commit(asio::buffer_copy(buffer_.prepare(1), asio::buffer(&byte, 1)));
    return false;
  }
  // Any other error, a timeout included, answers false.
  return read.ec == asio::error::eof || read.ec == asio::error::connection_reset;
}

// Example: 10 bytes with piece 4 go out as 4, 4 and 2 bytes, each followed by a pause; substr
// clamps the last piece.
bool RawConnection::trickle(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause) {
  for (std::size_t sent = 0; sent < bytes.size(); sent += piece) {
    if (server_spoke() || !try_send(bytes.substr(sent, piece))) return true;
    std::this_thread::sleep_for(pause);
  }
  return server_spoke();
}

bool RawConnection::server_spoke() {
  // A zero timeout makes poll only look; end of stream also reports the socket readable, so a
  // close counts as the server speaking.
  pollfd socket{.fd = stream_.socket().native_handle(), .events = POLLIN, .revents = 0};
  // Buffered bytes are checked first, since poll sees only the socket.
  return buffer_.size() > 0 || ::poll(&socket, 1, 0) == 1;
}

void RawConnection::set_receive_buffer(int bytes) {
  // This overload throws on failure; the kernel may adjust the size it actually uses.
  stream_.socket().set_option(asio::socket_base::receive_buffer_size(bytes));
}

}  // namespace tarn::web::testing
