// The cross-origin check of every POST that changes state. Browsers send `Origin` with every POST (plain
// HTTP included) and, lately, `Sec-Fetch-Site`; a page of another site, or of another port of this host,
// must not make a signed-in visitor's browser act here. The check looks at those headers only, so a client
// that sends neither (a script, curl) passes. Pure functions; any thread.
//
// A POST handler runs it after the guards (an anonymous visitor still gets the sign-in redirect) and before
// it decodes or changes anything; a refusal is answered 403 with `cross_origin_refusal_text`, after
// `log_cross_origin_refusal`. `same_origin_only` does all that around a route's handler.
#pragma once

#include <optional>
#include <string_view>

#include "tarn_web/web/router.hpp"

namespace tarn::web {

struct OriginHeaders {
  std::optional<std::string_view> origin;          // `Origin`
  std::optional<std::string_view> sec_fetch_site;  // `Sec-Fetch-Site`
  std::optional<std::string_view> host;            // `Host`
};

// True when the request must be refused: `Origin` is "null", does not parse, or names another host or port
// than `Host` (no scheme comparison, so a TLS proxy in front changes nothing; a missing port is the
// default port of the origin's scheme on both sides), or `Sec-Fetch-Site` is neither "same-origin" nor
// "none".
bool is_cross_origin(const OriginHeaders& headers);

inline constexpr std::string_view cross_origin_refusal_text = "Forbidden: cross-origin request";

// The info line of a refusal, with the request's path.
void log_cross_origin_refusal(std::string_view path);

// Wraps the handler of a state-changing POST route, its decoders included, so that a cross-origin request is
// refused before its body is read: 403, text/plain, `cross_origin_refusal_text`. Put it inside the guards.
Handler same_origin_only(Handler handler);

}  // namespace tarn::web
