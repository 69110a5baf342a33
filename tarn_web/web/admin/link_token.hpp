// The link token of the state-changing links. Three GETs change state (the sign-up switch of the users page,
// the crawl control, the sign-out), and SameSite=Strict does not stop a same-site request: an image whose
// address is such a link, put into a page by crawled data, or a page on another port of this host, would make
// the visitor's browser act with the visitor's cookie, and over plain HTTP no `Origin` or `Sec-Fetch-*` header
// tells such a GET apart. So every session carries a random token beside its record (sess_store.hpp), the
// pages add it to those links as one more query pair, "token=<32 hex digits>" (the sign-out links come with
// the common page context, prelude/com.hpp), and the handler refuses a state-changing GET (or HEAD) whose
// token is missing or wrong, after the guards, with `link_token_refusal_text` and 403, changing nothing. The
// query records ignore the extra key.
//
// Functions over one request and its sign-in context; the request's task only.
//
//   A link:   "?sign_up_enabled=false&" + link_token_key + "=" + link_token_text(session)  (a page record's
//             `link_token` field carries the text into the template)
//   A check:  if (!has_link_token(request, user_session)) co_return link_token_refusal(request);
#pragma once

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

inline constexpr std::string_view link_token_key = "token";

// The token's pair in a query, decoded like the routes' own query records (which skip this key).
struct LinkTokenQuery {
  std::optional<std::string> token;
};
BOOST_DESCRIBE_STRUCT(LinkTokenQuery, (), (token))

// The session's token as 32 lower-case hex digits; empty when the session has no stored record.
std::string link_token_text(const UserSession& session);

// True when `given` (the decoded query value) is the session's token text; never for a session without one.
// Compared in constant time.
bool link_token_matches(const UserSession& session, std::string_view given);

// True when the request's query carries its session's token once, under `link_token_key`.
bool has_link_token(const Request& request, const UserSession& session);

inline constexpr std::string_view link_token_refusal_text = "Forbidden: this link lacks its token";

// 403, text/plain, `link_token_refusal_text`, after an info line with the request's path.
Response link_token_refusal(const Request& request);

}  // namespace tarn::web
