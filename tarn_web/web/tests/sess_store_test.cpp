/*
 * Exercises SessStore with a fake clock and a counting byte generator, so expiry, eviction and id
 * layout can be checked against exact values. Each test builds a store from FakeWorld and creates
 * records with chosen expiry dates. It then drives load, save, save_existing, refresh, remove and
 * the expiry sweep, and checks the store's size and contents. The tests pin the edge rules: a
 * record whose expiry equals now is gone on load but survives the sweep, the sweep visits only a
 * bounded window of the oldest ids, and an account keeps only its most recently used sessions. The
 * last test runs the sweeping coroutine on a one-thread Runtime.
 */
#include "tarn_web/web/sess_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

#include "util/misc/record_id.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web {
namespace {

using namespace std::chrono_literals;

// A clock the test sets and a generator that counts, so every id and secret is known in advance.
struct FakeWorld {
  // Held through a pointer, so the clock lambda in each store reads the value the test later
  // changes through world.now.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  // A one-byte counter that wraps after 256 draws, so tests that create many records depend on the
  // advancing clock to keep ids apart.
  std::shared_ptr<std::atomic<std::uint8_t>> next = std::make_shared<std::atomic<std::uint8_t>>(1);

  SessStore store() const {
    return SessStore([now = now] { return now->load(); },
                     [next = next](std::span<std::uint8_t> out) {
                       // Each draw fills the whole span with one counter value, so consecutive
                       // draws differ in every byte.
                       std::uint8_t n = next->fetch_add(1);
                       for (auto& b : out) b = n;
                     });
  }
};

// create fills in the id and secret of the record passed to it, and the tests read those fields
// back afterwards.
SessionRecord record_with(std::string user_id, std::int64_t expiry) {
  return SessionRecord{.data = {.user_id = std::move(user_id)}, .expiry_date = expiry};
}

TEST(SessStore, ExpiryEqualToNowIsGoneOnLoadButKeptBySweep) {
  FakeWorld world;
  SessStore store = world.store();
  std::int64_t now = *world.now;
  auto at_now = record_with("a", now);
  store.create(at_now);
  // The expiry equals now rather than an earlier time, so the sweep keeps the record while load
  // treats it as expired.
  store.delete_expired();
  EXPECT_EQ(store.size(), 1u) << "the sweep removes only records that expired before now";
  EXPECT_FALSE(store.load(at_now.id));
  EXPECT_EQ(store.size(), 0u) << "a load of an expired record removes it";

  // One millisecond after now is still live, so load returns the record with the secret that
  // create generated.
  auto later = record_with("b", now + 1);
  store.create(later);
  auto loaded = store.load(later.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->data.user_id, "b");
  EXPECT_EQ(loaded->secret, later.secret);
}

TEST(SessStore, LoadOfAnUnknownIdChangesNothing) {
  FakeWorld world;
  SessStore store = world.store();
  auto kept = record_with("a", *world.now + 1000);
  store.create(kept);
  // An id the store never issued; the miss must leave the one stored record in place.
  SessionId unknown{};
  unknown[0] = 0x7F;
  EXPECT_FALSE(store.load(unknown));
  EXPECT_EQ(store.size(), 1u);
}

TEST(SessStore, SweepLooksAtTheFirstThousandRecordsOnly) {
  FakeWorld world;
  SessStore store = world.store();
  std::vector<SessionId> ids;
  // After the 1000 ms jump every expiry has passed. Ids begin with the creation time, so the first
  // thousand created hold the thousand smallest ids.
  for (int i = 0; i < 1500; ++i) {
    *world.now += 1;                                                    // later records get larger ids
    auto record = record_with(fmt::format("u{}", i), *world.now + 10);  // one account each: none is over its bound
    store.create(record);
    ids.push_back(record.id);
  }
  *world.now += 1000;
  store.delete_expired();
  EXPECT_EQ(store.size(), 500u);
  // refresh fails on a missing id, so it works as a membership check: the 500 newest survive, and
  // every 97th of the oldest thousand is gone.
  for (int i = 1000; i < 1500; ++i) EXPECT_TRUE(store.refresh(ids[i], *world.now + 5000)) << i;
  for (int i = 0; i < 1000; i += 97) EXPECT_FALSE(store.refresh(ids[i], *world.now + 5000)) << i;
}

TEST(SessStore, SweepKeepsLiveRecordsInItsWindow) {
  FakeWorld world;
  SessStore store = world.store();
  for (int i = 0; i < 10; ++i) {
    *world.now += 1;
    // Even indices expire far ahead and odd ones a millisecond after creation, so after the 100 ms
    // jump the sweep removes just the five odd records.
    auto record = record_with("u", i % 2 == 0 ? *world.now + 1'000'000 : *world.now + 1);
    store.create(record);
  }
  *world.now += 100;
  store.delete_expired();
  EXPECT_EQ(store.size(), 5u);
}

TEST(SessStore, SaveReplacesTheRecordOfItsId) {
  FakeWorld world;
  SessStore store = world.store();
  auto record = record_with("first", *world.now + 100);
  store.create(record);
  record.data.user_id = "second";
  store.save(record);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.load(record.id)->data.user_id, "second");
}

TEST(SessStore, SaveExistingAndRefreshNeverBringARecordBack) {
  FakeWorld world;
  SessStore store = world.store();
  auto record = record_with("a", *world.now + 100);
  store.create(record);
  // refresh and save_existing succeed while the record exists, and return false without recreating
  // it once it is removed.
  EXPECT_TRUE(store.refresh(record.id, *world.now + 200));
  EXPECT_EQ(store.load(record.id)->expiry_date, *world.now + 200);
  record.data.user_id = "b";
  EXPECT_TRUE(store.save_existing(record));
  store.remove(record.id);
  EXPECT_FALSE(store.refresh(record.id, *world.now + 300));
  EXPECT_FALSE(store.save_existing(record));
  EXPECT_EQ(store.size(), 0u);
}

TEST(SessStore, AnAccountKeepsItsMostRecentlyUsedSessionsUpToTheBound) {
  FakeWorld world;
  SessStore store = world.store();
  // One expiry date for all: the order of uses alone decides which record is the least recently used.
  const std::int64_t expiry = *world.now + 1'000'000;
  auto make = [&](const std::string& account) {
    *world.now += 1;  // a distinct id for each
    auto record = record_with(account, expiry);
    store.create(record);
    return record.id;
  };
  std::vector<SessionId> a, b;
  for (std::size_t i = 0; i < max_sessions_per_account; ++i) a.push_back(make("a"));
  for (int i = 0; i < 3; ++i) b.push_back(make("b"));
  EXPECT_EQ(store.size(), max_sessions_per_account + 3);

  // Each kind of use makes a record recent.
  EXPECT_TRUE(store.load(a[0]));
  EXPECT_TRUE(store.refresh(a[1], expiry));
  auto resaved = *store.load(a[2]);
  EXPECT_TRUE(store.save_existing(resaved));
  // a[0], a[1] and a[2] were just used by load, refresh and save_existing, so a[3] is the least
  // recently used and is evicted to admit the new record.
  SessionId newest = make("a");
  EXPECT_EQ(store.size(), max_sessions_per_account + 3);
  EXPECT_FALSE(store.load(a[3])) << "the least recently used of the account goes";
  for (const auto& id : {a[0], a[1], a[2], a[4], newest}) EXPECT_TRUE(store.load(id));

  // However often the account signs in, it keeps its bound and the other account keeps every session.
  for (int i = 0; i < 500; ++i) make("a");
  EXPECT_EQ(store.size(), max_sessions_per_account + 3);
  for (const auto& id : b) EXPECT_TRUE(store.load(id));

  // A record moved to another account counts there, and frees its place in the first.
  auto moved = *store.load(b[0]);
  moved.data.user_id = "c";
  EXPECT_TRUE(store.save_existing(moved));
  make("b");
  make("b");
  EXPECT_EQ(store.size(), max_sessions_per_account + 5);
  store.remove(moved.id);
  EXPECT_EQ(store.size(), max_sessions_per_account + 4);
}

TEST(SessStore, IdsOfOneMillisecondDifferAndCarryTheirTimeAndCrc) {
  FakeWorld world;
  SessStore store = world.store();
  auto a = record_with("a", *world.now + 1), b = record_with("b", *world.now + 1);
  store.create(a);
  store.create(b);
  EXPECT_NE(a.id, b.id);
  // Both ids share the creation millisecond, so their differing random bytes also change the two
  // trailing check bytes.
  EXPECT_NE(std::vector(a.id.begin() + 14, a.id.end()), std::vector(b.id.begin() + 14, b.id.end()));
  for (const auto& id : {a.id, b.id}) {
    std::uint64_t millis = 0;
    // The first six bytes hold the creation time in milliseconds, high byte first.
    for (int i = 0; i < 6; ++i) millis = millis << 8 | id[i];
    EXPECT_EQ(static_cast<std::int64_t>(millis), *world.now);
    EXPECT_EQ(id[6], 0x80);
    EXPECT_EQ(id[8] & 0xC0, 0x80);
    // Bytes 14 and 15 hold the CRC of the first 14 bytes, high byte first.
    std::uint16_t crc = crc16_dnp(std::span(id).first(14));
    EXPECT_EQ(id[14], crc >> 8);
    EXPECT_EQ(id[15], crc & 0xFF);
  }
  // The secret is drawn apart from the id's random bits.
  EXPECT_NE(a.secret[0], a.id[7]);
  EXPECT_NE(a.secret, b.secret);
}

TEST(SessStore, RealGeneratorMakesDistinctIdsAndSecrets) {
  // Default construction uses the real clock and generator; 200 records must get 200 distinct ids
  // and 200 distinct secrets.
  SessStore store;
  std::set<SessionId> ids;
  std::set<SessionSecret> secrets;
  for (int i = 0; i < 200; ++i) {
    auto record = record_with("u", store.now() + 10'000);
    store.create(record);
    ids.insert(record.id);
    secrets.insert(record.secret);
  }
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(secrets.size(), 200u);
}

TEST(SessStore, DebugFormShowsNeitherDataNorSecrets) {
  FakeWorld world;
  SessStore store = world.store();
  auto record = record_with("user-key", *world.now + 5);
  store.create(record);
  std::string debug = store.debug();
  // The debug form shows the store's structure but leaves out the user id and the hex form of the
  // secret.
  EXPECT_TRUE(debug.starts_with("SessStore(SessStoreInner { records: {")) << debug;
  EXPECT_EQ(debug.find("user-key"), std::string::npos) << debug;
  std::string secret_hex;
  for (auto b : record.secret) secret_hex += fmt::format("{:02x}", b);
  EXPECT_EQ(debug.find(secret_hex), std::string::npos) << debug;
}

TEST(ExpiredSessionTask, SweepsEveryPeriodUntilItsTokenFires) {
  Runtime runtime(1);
  FakeWorld world;
  SessStore store = world.store();
  auto record = record_with("a", *world.now - 1);
  // The record is already expired when saved, so any sweep removes it.
  store.save(record);

  // A long period: nothing is swept at the start.
  CancellationToken long_token;
  auto long_task =
      boost::asio::co_spawn(runtime.executor(), expired_session_task(store, long_token, 1h), boost::asio::use_future);
  // The token is cancelled long before the hour passes, and the record is still there afterwards,
  // so the task does not sweep on start.
  long_token.cancel();
  ASSERT_EQ(long_task.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(store.size(), 1u);

  CancellationToken token;
  auto task =
      boost::asio::co_spawn(runtime.executor(), expired_session_task(store, token, 1ms), boost::asio::use_future);
  // Polls for up to 60 s (6000 × 10 ms) until a 1 ms sweep has emptied the store.
  for (int i = 0; i < 6000 && store.size() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(store.size(), 0u);
  token.cancel();
  ASSERT_EQ(task.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace tarn::web
