/*
 * Keeps the in-memory session records and enforces a per-account bound. Inner holds two maps under
 * one mutex: `records` by id, and `accounts`, which maps each account to its record ids stamped
 * with a running use counter; put, erase and mark_used keep the two maps in step. Public methods
 * take the lock only around map work, and call the clock and the generator outside it.
 * `expired_session_task` calls `delete_expired` on a copy of the handle, which shares the same
 * Inner.
 */
#include "tarn_web/web/sess_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "util/misc/record_id.hpp"
#include "util/misc/time.hpp"

namespace tarn::web {
namespace {

// The sweep looks at no more than this many records per call, so one call never holds up the others long.
constexpr std::size_t sweep_window = 1000;

// Lower-case hex with two digits per byte, so a 16-byte id prints as 32 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

SessStore::SessStore() : SessStore(now_millis, [](std::span<std::uint8_t> out) { random_bytes(out); }) {}

SessStore::SessStore(Clock clock, Generator generator)
    : clock_(std::move(clock)), generator_(std::move(generator)), inner_(std::make_shared<Inner>()) {}

std::int64_t SessStore::now() const { return clock_(); }

void SessStore::create(SessionRecord& record) {
  std::array<std::uint8_t, 16> random;
  generator_(random);
  // Because the id starts with the creation time, records in `records` sort oldest first.
  record.id = make_record_id(now(), random).bytes;
  // The secret and the link token come from separate generator calls, so neither can be derived
  // from the id's random bits or from each other.
  generator_(record.secret);
  generator_(record.link_token);
  // `save` takes the lock only after all three generator calls have finished.
  save(record);
}

void SessStore::Inner::put(const SessionRecord& record) {
  auto found = records.find(record.id);
  // If the id is saved under a different account, the old entry goes first so that the old
  // account's list loses it.
  if (found != records.end() && found->second.data.user_id != record.data.user_id) erase(found);
  records.insert_or_assign(record.id, record);
  auto& used = accounts[record.data.user_id];
  // Each use gets a higher count than any before it, so this record holds the highest count in its
  // account.
  used[record.id] = ++uses;
  if (used.size() <= max_sessions_per_account) return;
  // Over by this one record, the latest used: a scan of the account's few records finds the one to drop.
  auto least = std::ranges::min_element(used, {}, [](const auto& entry) { return entry.second; });
  erase(records.find(least->first));
}

void SessStore::Inner::mark_used(const SessionRecord& record) {
  // at() relies on the invariant that every record in `records` is listed under its account in
  // `accounts`.
  accounts.at(record.data.user_id).at(record.id) = ++uses;
}

void SessStore::Inner::erase(std::map<SessionId, SessionRecord>::iterator found) {
  auto account = accounts.find(found->second.data.user_id);
  account->second.erase(found->first);
  // Empty accounts are dropped so that `accounts` does not grow with accounts that have no
  // sessions.
  if (account->second.empty()) accounts.erase(account);
  records.erase(found);
}

void SessStore::save(const SessionRecord& record) {
  std::lock_guard guard(inner_->lock);
  inner_->put(record);
}

bool SessStore::save_existing(const SessionRecord& record) {
  std::lock_guard guard(inner_->lock);
  // The check and the store happen under one lock, so a concurrent remove cannot slip in between
  // them.
  if (!inner_->records.contains(record.id)) return false;
  inner_->put(record);
  return true;
}

bool SessStore::refresh(const SessionId& id, std::int64_t expiry_date) {
  std::lock_guard guard(inner_->lock);
  auto it = inner_->records.find(id);
  if (it == inner_->records.end()) return false;
  it->second.expiry_date = expiry_date;
  // A refresh counts as a use, which protects the record from eviction.
  inner_->mark_used(it->second);
  return true;
}

std::optional<SessionRecord> SessStore::load(const SessionId& id) {
  std::int64_t now_ms = now();
  {
    std::lock_guard guard(inner_->lock);
    auto it = inner_->records.find(id);
    // Strictly later: a record whose expiry equals now counts as expired.
    if (it != inner_->records.end() && it->second.expiry_date > now_ms) {
      inner_->mark_used(it->second);
      return it->second;
    }
  }
  // Removes the id under a separate lock; an id that is not there is a no-op.
  remove(id);
  return std::nullopt;
}

void SessStore::remove(const SessionId& id) {
  std::lock_guard guard(inner_->lock);
  auto found = inner_->records.find(id);
  if (found != inner_->records.end()) inner_->erase(found);
}

void SessStore::delete_expired() {
  std::int64_t now_ms = now();
  std::vector<SessionId> expired;
  {
    std::lock_guard guard(inner_->lock);
    std::size_t seen = 0;
    for (auto it = inner_->records.begin(); it != inner_->records.end() && seen < sweep_window; ++it, ++seen)
      if (it->second.expiry_date < now_ms) expired.push_back(it->first);
  }
  // One removal per lock, so requests interleave with a long sweep.
  for (const auto& id : expired) remove(id);
}

std::size_t SessStore::size() const {
  std::lock_guard guard(inner_->lock);
  return inner_->records.size();
}

std::string SessStore::debug() const {
  std::lock_guard guard(inner_->lock);
  std::string out = "SessStore(SessStoreInner { records: {";
  bool first = true;
  for (const auto& [id, record] : inner_->records) {
    out += fmt::format("{}{}: expires {}", first ? "" : ", ", hex(id), record.expiry_date);
    first = false;
  }
  return out + "} })";
}

boost::asio::awaitable<void> expired_session_task(SessStore store, CancellationToken token,
                                                  std::chrono::milliseconds period) {
  // Cancellation is checked only between sleeps, so a sweep that has started always runs to the
  // end.
  for (;;) {
    bool cancelled = co_await sleep_or_cancel(period, token);
    if (cancelled) co_return;
    store.delete_expired();
  }
}

}  // namespace tarn::web
