/*
 * Builds a session's link token as hex text and checks a request's query against it.
 * has_link_token decodes the query and calls link_token_matches; a handler whose check fails
 * answers with link_token_refusal.
 */
#include "tarn_web/web/admin/link_token.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "tarn_web/web/decode.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::link_token";

}  // namespace

std::string link_token_text(const UserSession& session) {
  if (!session.session()) return {};
  auto token = session.session()->link_token();
  if (!token) return {};
  std::string out;
  // Each byte becomes two lower-case hex digits; for example, 0x0a gives "0a".
  for (auto b : *token) out += fmt::format("{:02x}", b);
  return out;
}

bool link_token_matches(const UserSession& session, std::string_view given) {
  std::string token = link_token_text(session);
  // The length test comes first because sodium_memcmp compares exactly token.size() bytes. An
  // empty token never matches.
  return !token.empty() && given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool has_link_token(const Request& request, const UserSession& session) {
  auto query = decode_query<LinkTokenQuery>(request.query());
  return query && query->token && link_token_matches(session, *query->token);
}

Response link_token_refusal(const Request& request) {
  TARN_INFO(target, "Refused a state-changing link without its token: {}", log::excerpt(request.path()));
  return text_response(http::status::forbidden, std::string(link_token_refusal_text));
}

}  // namespace tarn::web
