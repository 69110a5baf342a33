// SessStore: the in-memory store of the cookie sessions. It keeps the session records in one ordered map
// (ascending id, so creation time first), loses them all when the process ends, and sweeps expired ones
// from a task of its own every 600 seconds. A record exists only for a visitor who signed in, and one
// account keeps at most `max_sessions_per_account` of them.
//
// Thread contract: a SessStore is a shared handle; copies share one map behind a mutex that every operation
// holds for one map operation only, never across a wait, so connection tasks on any runtime thread and the
// sweep task call it concurrently. The clock and the generator given at construction are called with the
// mutex released.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "tarn_web/db/web/user.hpp"
#include "util/runtime/cancel.hpp"

namespace tarn::web {

// Laid out like a RecordId (time in milliseconds, version and variant bits, random bits, CRC-16/DNP) and
// read as one big-endian 128-bit number: comparing the arrays compares those numbers.
using SessionId = std::array<std::uint8_t, 16>;

// 128 random bits of each record that only its cookie knows besides the store; the id alone, with its time
// stamp and 54 random bits, is not hard enough to guess.
using SessionSecret = std::array<std::uint8_t, 16>;

// 128 random bits of each record that the admin pages put into their state-changing links, so that a link
// planted in a page (an image address, say) cannot act with the visitor's cookie. Not secret from the
// visitor's own pages, unlike the cookie's secret, which never appears in a page.
using LinkToken = std::array<std::uint8_t, 16>;

// What a session holds: the sign-in layer's record of the signed-in account.
struct SignInData {
  std::string user_id;  // the account's session key (User::data.open_id.session.id)
  AuthHash auth_hash{};
  bool operator==(const SignInData&) const = default;
};

struct SessionRecord {
  SessionId id{};
  SessionSecret secret{};
  LinkToken link_token{};
  SignInData data;
  std::int64_t expiry_date = 0;  // Unix milliseconds (UTC); the record is gone from this moment on
};

// The most sessions one account keeps. A session lives a year, so an account signing in again and again with
// fresh cookies would otherwise grow the store until the process ends; the bound holds per account, so no one
// can push out another account's sessions.
inline constexpr std::size_t max_sessions_per_account = 64;

class SessStore {
 public:
  using Clock = std::function<std::int64_t()>;                     // Unix milliseconds
  using Generator = std::function<void(std::span<std::uint8_t>)>;  // fills the span with random bytes

  // The system clock (now_millis) and libsodium's generator.
  SessStore();
  SessStore(Clock clock, Generator generator);

  std::int64_t now() const;

  // Gives `record` a new id (of the current time), a new secret and a new link token and stores it as `save`
  // does. An id already present would be replaced; with 54 random bits per millisecond that does not happen.
  void create(SessionRecord& record);
  // Stores a copy under the record's id, replacing any record with that id. When its account then has more
  // than `max_sessions_per_account` records, the account's least recently used one other than this one is
  // removed; a save, a refresh and a load that finds a record are its uses.
  void save(const SessionRecord& record);
  // Stores a copy, as `save` does, only when a record with that id is still there; false when it has gone.
  bool save_existing(const SessionRecord& record);
  // Sets the expiry date of the record with that id; false when it has gone.
  bool refresh(const SessionId& id, std::int64_t expiry_date);
  // A copy of the record when its expiry date is later than now; otherwise none, and the id is removed.
  std::optional<SessionRecord> load(const SessionId& id);
  void remove(const SessionId& id);
  // Removes the records that expired before now among the first 1000 in id order; the rest wait for a
  // later call or for a load of their id.
  void delete_expired();

  std::size_t size() const;
  // "SessStore(SessStoreInner { records: {<id hex>: expires <ms>, …} })"; data and secrets are not shown.
  std::string debug() const;

 private:
  struct Inner {
    std::mutex lock;
    std::map<SessionId, SessionRecord> records;
    // The records of each account, under its session key (SignInData::user_id), with the count of `uses` at
    // each record's last use: a count, not a clock, so that the order of uses is exact.
    std::unordered_map<std::string, std::map<SessionId, std::uint64_t>> accounts;
    std::uint64_t uses = 0;

    // `save` and `remove` under the lock, keeping `accounts` in step.
    void put(const SessionRecord& record);
    void erase(std::map<SessionId, SessionRecord>::iterator found);
    void mark_used(const SessionRecord& record);
  };
  Clock clock_;
  Generator generator_;
  std::shared_ptr<Inner> inner_;
};

// How long a session lives after its last use: 365 days, the cookie's Max-Age.
inline constexpr std::chrono::seconds session_lifetime{31'536'000};
inline constexpr std::chrono::seconds expired_session_period{600};

// Calls `delete_expired` every `period`, the first time one period after the start, until `token` fires.
boost::asio::awaitable<void> expired_session_task(SessStore store, CancellationToken token,
                                                  std::chrono::milliseconds period = expired_session_period);

}  // namespace tarn::web
