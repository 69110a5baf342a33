/*
 * Maps the cookie "id" to a stored session and back: the value is the session id and secret in
 * hex, found by name in a Cookie header and written back in a Set-Cookie string.
 * RequestSession::open loads the record the cookie names and adopts it only when the stored secret
 * matches the cookie's; every copy of the result shares one State. During the request set_data and
 * clear change that State, and finish, run once after the handler, brings the store up to date and
 * picks the Set-Cookie value from the data, the status and whether a cookie came in.
 */
#include "tarn_web/web/session.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace tarn::web {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills `out` from exactly twice its size in hex digits, high digit first: "a7" gives 10*16+7 =
// 167. Any other length or a non-hex character fails, possibly after earlier bytes were already
// written.
bool parse_hex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

// "{:02x}" pads each byte to two digits, so 5 becomes "05"; the fixed positions checked in
// parse_session_cookie_value rely on that.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (auto b : bytes) out += fmt::format("{:02x}", b);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Path=/ sends the cookie with every path of the site, HttpOnly keeps it from page scripts and
// SameSite=Strict keeps it off requests started by other sites; `expiry` comes last.
std::string cookie_with(std::string_view value, std::string_view expiry) {
  return fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/; {}", session_cookie_name, value, expiry);
}

}  // namespace

std::string session_cookie_value(const SessionCookie& cookie) {
  std::string out;
  append_hex(out, cookie.id);
  out += '.';
  append_hex(out, cookie.secret);
  return out;
}

std::optional<SessionCookie> parse_session_cookie_value(std::string_view value) {
  SessionCookie cookie;
  // 65 is 32 id digits, the '.', and 32 secret digits; parse_hex then demands 16 bytes for each
  // half.
  if (value.size() != 65 || value[32] != '.') return std::nullopt;
  if (!parse_hex(value.substr(0, 32), cookie.id) || !parse_hex(value.substr(33), cookie.secret)) return std::nullopt;
  return cookie;
}

// Walks the ';'-separated pairs, trimming spaces and tabs around name and value; the first pair
// named "id" ends the search even when its value is malformed, so a later "id" is never seen. A
// pair without '=' is skipped, and the view returned points into `header`.
std::optional<std::string_view> find_session_cookie(std::string_view header) {
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view pair = trim_blanks(header.substr(0, end));
    // Without a further ';' the rest becomes empty, which ends the loop after this pair.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || trim_blanks(pair.substr(0, eq)) != session_cookie_name) continue;
    std::string_view value = trim_blanks(pair.substr(eq + 1));
    // "\"ab\"" gives ab; a lone '"' is kept, being shorter than 2.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

std::string session_set_cookie(const SessionCookie& cookie) {
  return cookie_with(session_cookie_value(cookie), fmt::format("Max-Age={}", session_lifetime.count()));
}

std::string session_removal_cookie() { return cookie_with("", "Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT"); }

RequestSession RequestSession::open(SessStore store, std::optional<std::string_view> cookie_value) {
  // had_cookie is true for any incoming "id", even one that fails to parse, so finish can send the
  // removal for it.
  auto state = std::make_shared<State>(State{.store = std::move(store),
                                             .had_cookie = cookie_value.has_value(),
                                             .data = std::nullopt,
                                             .key = {},
                                             .link_token = {},
                                             .stored = false,
                                             .changed = false});
  // sodium_memcmp compares in constant time. A wrong secret leaves an empty, unstored session and
  // leaves the record under that id alone.
  if (cookie_value)
    if (auto cookie = parse_session_cookie_value(*cookie_value))
      if (auto record = state->store.load(cookie->id);
          record && sodium_memcmp(record->secret.data(), cookie->secret.data(), cookie->secret.size()) == 0) {
        state->data = std::move(record->data);
        state->key = *cookie;
        state->link_token = record->link_token;
        state->stored = true;
      }
  return RequestSession(std::move(state));
}

const std::optional<SignInData>& RequestSession::data() const { return state_->data; }

void RequestSession::set_data(SignInData data, bool renew_id) {
  State& s = *state_;
  // The old record goes now and `stored` drops, so finish takes the create branch; without
  // renew_id a stored session keeps its id.
  if (renew_id && s.stored) {
    s.store.remove(s.key.id);
    s.stored = false;
  }
  s.data = std::move(data);
  s.changed = true;
}

std::optional<LinkToken> RequestSession::link_token() const {
  if (!state_->stored) return std::nullopt;
  return state_->link_token;
}

// `changed` is reset since no data is left to save; finish then only decides whether to send the
// removal.
void RequestSession::clear() {
  State& s = *state_;
  if (s.stored) s.store.remove(s.key.id);
  s.data.reset();
  s.stored = false;
  s.changed = false;
}

std::optional<std::string> RequestSession::finish(unsigned status) {
  State& s = *state_;
  // No data: the removal is sent only when the request brought a cookie, so a visitor who never
  // had one gets no Set-Cookie.
  if (!s.data) return s.had_cookie ? std::optional(session_removal_cookie()) : std::nullopt;
  // A status of 500 or more leaves the store as it is and sends no cookie.
  if (status >= 500) return std::nullopt;
  SessionRecord record{.id = s.key.id,
                       .secret = s.key.secret,
                       .link_token = s.link_token,
                       .data = *s.data,
                       .expiry_date = s.store.now() + std::chrono::milliseconds(session_lifetime).count()};
  if (!s.stored) {
    s.store.create(record);
    // Key and link token are read back from the record after create, and the cookie carries these.
    s.key = {record.id, record.secret};
    s.link_token = record.link_token;
    s.stored = true;
  } else if (!(s.changed ? s.store.save_existing(record) : s.store.refresh(record.id, record.expiry_date))) {
    return session_removal_cookie();
  }
  s.changed = false;
  // Sent again on every answer below 500 that holds data, renewing Max-Age.
  return session_set_cookie(s.key);
}

}  // namespace tarn::web
