/*
 * Decides from the Origin, Sec-Fetch-Site and Host headers whether a request is cross-origin, and
 * wraps a handler so that such a request gets 403 before the handler runs. The origin is parsed
 * into a lower-case host and a port, which is its scheme's default when none is given. Host is
 * then parsed with that same default, so both sides compare alike.
 */
#include "tarn_web/web/cross_origin.hpp"

#include <string>

#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"
#include "util/text/uri.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::cross_origin";

struct HostPort {
  std::string host;          // lower case
  std::string port;          // the port given, else the default port
  std::string default_port;  // of the origin's scheme; empty for a scheme without one
};

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

std::optional<HostPort> origin_host(std::string_view origin) {
  auto url = text::read_absolute_uri(origin);
  if (!url || !url->authority || url->authority->host.empty()) return std::nullopt;
  std::string fallback(default_port(text::ascii_lower(url->scheme)));
  std::string port(url->authority->port);
  return HostPort{text::ascii_lower(url->authority->host), port.empty() ? fallback : port, fallback};
}

std::optional<HostPort> request_host(std::string_view host, std::string_view scheme_default) {
  auto authority = text::read_uri_authority(host);
  // A Host with userinfo counts as unparsable, which makes the request cross-origin.
  if (!authority || authority->userinfo || authority->host.empty()) return std::nullopt;
  std::string port(authority->port);
  return HostPort{text::ascii_lower(authority->host), port.empty() ? std::string(scheme_default) : port, {}};
}

std::optional<std::string_view> header_of(const Request& request, std::string_view name) {
  auto it = request.headers().find(name);
  if (it == request.headers().end()) return std::nullopt;
  return std::string_view(it->value());
}

}  // namespace

bool is_cross_origin(const OriginHeaders& headers) {
  // Sec-Fetch-Site is checked first, so "same-site" is refused even when Origin matches Host; a
  // missing header defers to Origin.
  if (headers.sec_fetch_site && *headers.sec_fetch_site != "same-origin" && *headers.sec_fetch_site != "none")
    return true;
  // With no Origin and no refusing Sec-Fetch-Site, the client is not a browser page, so it is let
  // through.
  if (!headers.origin) return false;
  if (*headers.origin == "null" || !headers.host) return true;
  auto from = origin_host(*headers.origin);
  if (!from) return true;
  auto to = request_host(*headers.host, from->default_port);
  return !to || from->host != to->host || from->port != to->port;
}

namespace {

// `inner` is taken by value so the coroutine frame owns its copy across suspension. The check runs
// before `inner` is called, so a refused request's body is never read.
boost::asio::awaitable<Response> checked_post(Handler inner, Request& request, UserSession& user_session) {
  OriginHeaders headers{.origin = header_of(request, "Origin"),
                        .sec_fetch_site = header_of(request, "Sec-Fetch-Site"),
                        .host = header_of(request, "Host")};
  if (is_cross_origin(headers)) {
    log_cross_origin_refusal(request.path());
    co_return text_response(http::status::forbidden, std::string(cross_origin_refusal_text));
  }
  auto pending = inner(request, user_session);
  co_return co_await std::move(pending);
}

}  // namespace

void log_cross_origin_refusal(std::string_view path) {
  TARN_INFO(target, "Refused a cross-origin POST to {}", log::excerpt(path));
}

Handler same_origin_only(Handler handler) {
  return [handler = std::move(handler)](Request& request, UserSession& user_session) {
    return checked_post(handler, request, user_session);
  };
}

}  // namespace tarn::web
