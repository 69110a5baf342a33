// The session layer: the cookie "id" of a request, the session it names in the SessStore, and the
// Set-Cookie of the response. The cookie value is the session id and the record's secret in hex; a value
// that does not parse, names no live record or carries the wrong secret gives a fresh, empty session and,
// at the end of the request, the removal of the cookie.
//
// At the end of a request whose session holds data and whose status is below 500, a session made during
// the request (a sign-in) is created in the store; an existing one is written only when its data changed,
// otherwise only its expiry moves on, and in both cases only while its record still exists: a sign-out
// that removed the record meanwhile wins, and the response removes the cookie instead.
//
// Thread contract: a RequestSession belongs to the task of one request; copies share its state (the sign-in
// context hands copies to the guards and the handler) and must stay on that task.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarn_web/web/sess_store.hpp"

namespace tarn::web {

inline constexpr std::string_view session_cookie_name = "id";

struct SessionCookie {
  SessionId id{};
  SessionSecret secret{};
};

// "<id as 32 hex digits>.<secret as 32 hex digits>", lower case.
std::string session_cookie_value(const SessionCookie& cookie);
// Exactly that form; hex digits of either case.
std::optional<SessionCookie> parse_session_cookie_value(std::string_view value);
// The value of the first cookie named "id" in a Cookie header value ("a=1; id=…"), quotes removed.
std::optional<std::string_view> find_session_cookie(std::string_view cookie_header);

// The Set-Cookie values: a fresh cookie with Max-Age 31536000, and the removal.
std::string session_set_cookie(const SessionCookie& cookie);
std::string session_removal_cookie();

class RequestSession {
 public:
  // The session named by the value of the request's cookie "id" (none: the request carried no such cookie).
  static RequestSession open(SessStore store, std::optional<std::string_view> cookie_value);

  // The data the session holds: none for a visitor who is not signed in.
  const std::optional<SignInData>& data() const;
  // Puts `data` into the session. With `renew_id` the record under the current id is removed and the end of
  // the request creates the session anew, with a new id and secret.
  void set_data(SignInData data, bool renew_id);
  // Removes the data and the record.
  void clear();

  // The link token of the stored record, none while the session has none (a visitor who is not signed in,
  // or a sign-in whose record is made at the end of this request).
  std::optional<LinkToken> link_token() const;

  // The Set-Cookie value for the response of `status`, after the store is brought up to date; none when the
  // response sets no cookie. Call once, after the handler.
  std::optional<std::string> finish(unsigned status);

 private:
  struct State {
    SessStore store;
    bool had_cookie = false;
    std::optional<SignInData> data;
    SessionCookie key;       // id and secret of the stored record, meaningful only while `stored`
    LinkToken link_token{};  // the stored record's, meaningful only while `stored`
    bool stored = false;     // the store holds (or held, until a concurrent removal) the record under `key.id`
    bool changed = false;    // `set_data` ran since the load
  };
  explicit RequestSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tarn::web
