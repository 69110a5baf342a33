#include "tarn_lib/db/worker.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>
#include <variant>

#include "tarn_lib/db/page_writes.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/no_threads.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

using testing::in_child;
using testing::TempDir;

constexpr std::string_view stand_in_script =
    "CREATE TABLE \"item\" (\n\"id\" BLOB PRIMARY KEY,\n\"deleted\" BIGINT NOT NULL DEFAULT 0,\n"
    "\"updated\" BIGINT NOT NULL DEFAULT 0,\n\"n\" INTEGER NOT NULL DEFAULT 0);";

constexpr DatabaseSpec stand_in{
    .file_name = "tarn_test.db",
    .version_table = "tarn_test_tables_version",
    .create_script = stand_in_script,
    .key_variable = "TARN_TEST_DB_KEY",
    .default_key = "Q3kV9xT2mB7nR4pL8sW1yZ6cF0hJ5dGa",
};

// Opens a second connection to the stand-in file, keyed, for looking at what the worker wrote.
sql::Connection inspect() {
  auto conn = open_keyed(stand_in);
  EXPECT_TRUE(conn.has_value()) << conn.error().text();
  return std::move(*conn);
}

std::int64_t query_int(sql::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().text());
  EXPECT_TRUE(stmt->step().value());
  return stmt->column_int64(0).value();
}

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  TempDir dir_;
  std::filesystem::path old_;
};

// --- opening ------------------------------------------------------------------------------------------

struct EchoMsg {
  int sender = 0;
  int n = 0;
  ReplySender<std::pair<int, int>> reply;
};

void echo_body(sql::Connection&, EchoMsg&& msg) { msg.reply.send({msg.sender, msg.n}); }

// Like the process-wide handles, a test's worker keeps a sending end until the process ends, so that it never
// closes its connection while the process exits.
const Sender<EchoMsg>& open_echo_worker(std::function<void(Sender<EchoMsg>)> on_channel = {}) {
  static auto* kept = new std::deque<Sender<EchoMsg>>;
  return kept->emplace_back(open_worker<EchoMsg>(stand_in, echo_body, std::move(on_channel)));
}

using OpenTest = InTempDir;

TEST_F(OpenTest, FirstStartCreatesFoldersFileVersionRowAndTables) {
  std::int64_t before = now_millis();
  open_echo_worker();
  std::int64_t after = now_millis();

  auto file = dir_.path() / "storage" / "data" / "tarn" / "web" / "db" / "tarn_test.db";
  ASSERT_TRUE(std::filesystem::exists(file));
  auto conn = inspect();
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM tarn_test_tables_version"), 1);
  EXPECT_EQ(query_int(conn, "SELECT version FROM tarn_test_tables_version"), 1);
  std::int64_t created = query_int(conn, "SELECT created FROM tarn_test_tables_version");
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM item"), 0);

  // The file is encrypted: its header is not the plain engine's.
  std::ifstream in(file, std::ios::binary);
  char header[16] = {};
  in.read(header, 16);
  EXPECT_NE(std::string_view(header, 16), std::string_view("SQLite format 3\0", 16));
}

TEST_F(OpenTest, SecondStartRunsNoScriptAndKeepsRows) {
  {
    auto conn = inspect();
    ASSERT_TRUE(ensure_tables(conn, stand_in));
    ASSERT_TRUE(conn.execute_batch("INSERT INTO item (id, n) VALUES (x'01', 7);"));
  }
  // The script has no IF NOT EXISTS: running it again would fail.
  auto conn = inspect();
  auto again = ensure_tables(conn, stand_in);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM tarn_test_tables_version"), 1);
  EXPECT_EQ(query_int(conn, "SELECT n FROM item"), 7);
}

TEST_F(OpenTest, FailedScriptLeavesNoVersionRowAndNoTables) {
  constexpr DatabaseSpec broken{.file_name = "tarn_test.db",
                                .version_table = "tarn_test_tables_version",
                                .create_script = "CREATE TABLE a (x); CREATE TABLE oops (;",
                                .key_variable = "TARN_TEST_DB_KEY",
                                .default_key = stand_in.default_key};
  auto conn = inspect();
  EXPECT_FALSE(ensure_tables(conn, broken));
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM tarn_test_tables_version"), 0);
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'a'"), 0);
  // The next start can create everything.
  EXPECT_TRUE(ensure_tables(conn, stand_in));
}

// --- upgrades --------------------------------------------------------------------------------------------

// The stand-in's upgrades: version 2 adds a table, version 3 an index, version 4 a column.
constexpr std::string_view stand_in_upgrades[] = {
    "CREATE TABLE \"tag\" (\"name\" TEXT NOT NULL);",
    "CREATE INDEX \"item_n_idx\" ON \"item\" (\"n\") WHERE \"deleted\" = 0;",
    "ALTER TABLE \"item\" ADD COLUMN \"note\" TEXT NOT NULL DEFAULT '';",
};

// The stand-in as a program that knows the first `upgrades` of them.
DatabaseSpec stand_in_upgraded(std::size_t upgrades) {
  DatabaseSpec spec = stand_in;
  spec.upgrades = std::span(stand_in_upgrades).first(upgrades);
  return spec;
}

std::vector<std::int64_t> versions_recorded(sql::Connection& conn) {
  std::vector<std::int64_t> versions;
  auto stmt = conn.prepare("SELECT version FROM tarn_test_tables_version ORDER BY id;").value();
  while (stmt.step().value()) versions.push_back(stmt.column_int64(0).value());
  return versions;
}

std::string schema_of(sql::Connection& conn) {
  std::string schema;
  auto stmt = conn.prepare("SELECT name, sql FROM sqlite_schema ORDER BY name;").value();
  while (stmt.step().value())
    schema += stmt.column_text(0).value() + ": " + stmt.column_optional_text(1).value().value_or("") + "\n";
  return schema;
}

// The tables of a new file made by a program of `spec`, made in a folder of its own.
std::string fresh_schema(const DatabaseSpec& spec) {
  auto current = std::filesystem::current_path();
  TempDir other;
  std::filesystem::current_path(other.path());
  auto made = inspect();
  EXPECT_TRUE(ensure_tables(made, spec));
  auto schema = schema_of(made);
  std::filesystem::current_path(current);
  return schema;
}

TEST_F(OpenTest, EachStartAppliesTheUpgradesAboveTheFilesVersionAndKeepsRows) {
  struct Case {
    std::size_t made_by;  // upgrades known by the program that made the file
    std::size_t opened_by;
    std::vector<std::int64_t> versions;  // the version rows after the second start
  } cases[] = {{0, 0, {1}}, {0, 3, {1, 4}}, {1, 3, {2, 4}}, {2, 3, {3, 4}}, {3, 3, {4}}, {0, 1, {1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("made by a program knowing {} upgrades, opened by one knowing {}", c.made_by, c.opened_by));
    std::filesystem::remove_all("storage");
    auto conn = inspect();
    ASSERT_TRUE(ensure_tables(conn, stand_in_upgraded(c.made_by)));
    ASSERT_TRUE(conn.execute_batch("INSERT INTO item (id, n) VALUES (x'01', 7);"));
    auto opened = ensure_tables(conn, stand_in_upgraded(c.opened_by));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(versions_recorded(conn), c.versions);
    EXPECT_EQ(query_int(conn, "SELECT n FROM item WHERE id = x'01'"), 7);
    // What each upgrade made is there: a new file gets the same tables as one upgraded to the same version.
    const std::string fresh = fresh_schema(stand_in_upgraded(c.opened_by));
    EXPECT_EQ(schema_of(conn), fresh);
    // A second start changes nothing.
    ASSERT_TRUE(ensure_tables(conn, stand_in_upgraded(c.opened_by)));
    EXPECT_EQ(versions_recorded(conn), c.versions);
    EXPECT_EQ(schema_of(conn), fresh);
  }
}

TEST_F(OpenTest, AFailedUpgradeLeavesTheFileAsItWas) {
  auto conn = inspect();
  ASSERT_TRUE(ensure_tables(conn, stand_in));
  ASSERT_TRUE(conn.execute_batch("INSERT INTO item (id, n) VALUES (x'01', 7);"));
  const std::string before = schema_of(conn);
  // Upgrade 2 succeeds, upgrade 3 fails half-way: neither stays.
  constexpr std::string_view broken_upgrades[] = {"CREATE TABLE \"tag\" (\"name\" TEXT);",
                                                  "CREATE TABLE b (x); DELETE FROM item; CREATE TABLE oops (;"};
  DatabaseSpec broken = stand_in;
  broken.upgrades = broken_upgrades;
  auto failed = ensure_tables(conn, broken);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("syntax error"), std::string::npos) << failed.error().text();
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(versions_recorded(conn), std::vector<std::int64_t>{1});
  EXPECT_EQ(schema_of(conn), before);
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM item"), 1);
  // A program whose upgrades succeed brings the file up at its next start.
  auto mended = ensure_tables(conn, stand_in_upgraded(2));
  ASSERT_TRUE(mended) << mended.error().text();
  EXPECT_EQ(versions_recorded(conn), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(OpenTest, AFileOfANewerVersionIsRefusedUnchanged) {
  {
    auto conn = inspect();
    ASSERT_TRUE(ensure_tables(conn, stand_in_upgraded(2)));
  }
  auto conn = inspect();
  const std::string before = schema_of(conn);
  for (std::size_t known : {0, 1}) {
    auto refused = ensure_tables(conn, stand_in_upgraded(known));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), fmt::format("its tables are of version 3, newer than this program's {}: a newer "
                                                  "program upgraded it",
                                                  known + 1));
  }
  EXPECT_EQ(versions_recorded(conn), std::vector<std::int64_t>{3});
  EXPECT_EQ(schema_of(conn), before);
}

// --- another program holding the file ------------------------------------------------------------------

using namespace std::chrono_literals;

constexpr std::string_view wait_line =
    "tarn_test.db is held by another program, which may be creating or upgrading its tables: waiting for it, for at "
    "most 300 s\n";

// A version-1 stand-in file holding one item, as an earlier program left it.
void make_version_1_file() {
  std::filesystem::remove_all("storage");
  auto made = inspect();
  ASSERT_TRUE(ensure_tables(made, stand_in));
  ASSERT_TRUE(made.execute_batch("INSERT INTO item (id, n) VALUES (x'01', 7);"));
}

// A first program opening the stand-in file on a thread of its own, held inside its write transaction (once it
// has read the version and upgraded the file, before its commit, as the upgrade of a large file holds it)
// until `release`.
class HeldOpener {
 public:
  explicit HeldOpener(DatabaseSpec spec)
      : installed_(tables_transaction_seam().install([this] {
          if (!holding_.exchange(false)) return;  // a later opener's own pass
          held_.set_value();
          released_.get_future().wait();
        })),
        thread_([this, spec] {
          auto conn = inspect();
          opened_ = ensure_tables(conn, spec);
          if (holding_.exchange(false)) held_.set_value();  // never held: let the test go on all the same
        }) {
    held_.get_future().wait();
  }
  ~HeldOpener() { finish(); }

  void release() {
    std::call_once(released_once_, [this] { released_.set_value(); });
  }
  // The first program's outcome, once it has been released and has finished.
  const LibResult<void>& finish() {
    release();
    if (thread_.joinable()) thread_.join();
    return opened_;
  }

 private:
  std::atomic<bool> holding_ = true;
  std::promise<void> held_;
  std::promise<void> released_;
  std::once_flag released_once_;
  LibResult<void> opened_ = std::unexpected(LibError::Msg{"the first program has not finished"});
  Seam<>::Installed installed_;
  std::thread thread_;  // last: it uses every member above
};

// Two programs start on one version-1 file at once: the first upgrades it and is held in its write transaction
// far past the busy timeout (5 s) of the second, which waits for it, says so once on the error console, and
// then opens the file as the first left it, instead of failing as locked. Its connection has its busy timeout
// again once open.
TEST_F(OpenTest, AStartWaitsPastTheBusyTimeoutForAnotherUpgradingTheFileThenOpensIt) {
  make_version_1_file();
  HeldOpener first(stand_in_upgraded(3));
  std::chrono::steady_clock::duration waited{};
  auto rounds = opening_wait_seam().install([&](std::chrono::steady_clock::duration so_far) {
    if (so_far <= 5s) return;
    waited = so_far;
    first.release();
  });
  auto second = inspect();
  ::testing::internal::CaptureStderr();
  auto second_opened = ensure_tables(second, stand_in_upgraded(3));
  const std::string console = ::testing::internal::GetCapturedStderr();
  const LibResult<void>& first_opened = first.finish();
  ASSERT_TRUE(first_opened) << first_opened.error().text();
  ASSERT_TRUE(second_opened) << second_opened.error().text();
  EXPECT_GT(waited, 5s);
  EXPECT_EQ(console, wait_line);
  EXPECT_EQ(versions_recorded(second), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(query_int(second, "SELECT n FROM item WHERE id = x'01'"), 7);
  EXPECT_EQ(query_int(second, "PRAGMA busy_timeout;"), 5000);
}

// Two programs start on one version-1 file at once: the first has read the version and brought the file to its
// own version, and holds its write transaction while the second begins its opening and meets that hold. The
// second then finds the file as the first left it, wherever it meets the hold: it does nothing more, upgrades
// what is left, or refuses a version newer than it knows.
TEST_F(OpenTest, AStartOvertakenByAnotherOnTheSameFileFindsTheVersionTheOtherLeft) {
  struct Case {
    std::size_t first_knows;  // the upgrades known by each program
    std::size_t second_knows;
    std::vector<std::int64_t> versions;  // the version rows afterwards
    std::string refusal;                 // the second program's, if it is refused
  } cases[] = {
      {3, 3, {1, 4}, ""},
      {1, 3, {1, 2, 4}, ""},
      {3, 1, {1, 4}, "its tables are of version 4, newer than this program's 2: a newer program upgraded it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("the first knowing {} upgrades, the second {}", c.first_knows, c.second_knows));
    make_version_1_file();
    HeldOpener first(stand_in_upgraded(c.first_knows));
    bool met_the_hold = false;
    auto rounds = opening_wait_seam().install([&](std::chrono::steady_clock::duration) {
      met_the_hold = true;
      first.release();
    });
    auto second = inspect();
    ::testing::internal::CaptureStderr();
    auto second_opened = ensure_tables(second, stand_in_upgraded(c.second_knows));
    const std::string console = ::testing::internal::GetCapturedStderr();
    const LibResult<void>& first_opened = first.finish();
    ASSERT_TRUE(first_opened) << first_opened.error().text();
    EXPECT_TRUE(met_the_hold);
    EXPECT_EQ(console, wait_line);
    if (c.refusal.empty()) {
      ASSERT_TRUE(second_opened) << second_opened.error().text();
    } else {
      ASSERT_FALSE(second_opened);
      EXPECT_EQ(second_opened.error().text(), c.refusal);
    }
    EXPECT_FALSE(second.in_transaction());
    EXPECT_EQ(versions_recorded(second), c.versions);
    EXPECT_EQ(schema_of(second), fresh_schema(stand_in_upgraded(std::max(c.first_knows, c.second_knows))));
    EXPECT_EQ(query_int(second, "SELECT n FROM item WHERE id = x'01'"), 7);
  }
}

// Each step of an opening that takes a lock on the file, held by another connection as another program would
// hold it: the file made and held by `hold`, which leaves the holding connection inside its transaction.
struct HeldStep {
  std::string name;
  std::function<sql::Connection()> hold;
};

sql::Connection opened_for_holding() {
  auto conn = open_database(stand_in.file_name);
  EXPECT_TRUE(conn.has_value()) << conn.error().text();
  EXPECT_TRUE(conn->execute_batch(fmt::format("PRAGMA key = '{}';", stand_in.default_key)));
  return std::move(*conn);
}

const HeldStep held_steps[] = {
    // A file not yet in WAL mode, locked whole while the other writes it (its first start, say): the switch to
    // WAL and its key derivation cannot even read it.
    {"the switch to WAL",
     [] {
       auto conn = opened_for_holding();
       EXPECT_TRUE(conn.execute_batch("CREATE TABLE other (x); BEGIN EXCLUSIVE; INSERT INTO other VALUES (1);"));
       return conn;
     }},
    // A file in WAL mode without tables, which the other is writing: the tables-version table cannot be made.
    {"the tables-version table",
     [] {
       auto conn = opened_for_holding();
       EXPECT_TRUE(conn.execute_batch("PRAGMA journal_mode = WAL; BEGIN IMMEDIATE;"));
       return conn;
     }},
    // A file of this program's version, which the other is writing: the write transaction cannot begin.
    {"the write transaction",
     [] {
       auto conn = inspect();
       EXPECT_TRUE(ensure_tables(conn, stand_in));
       EXPECT_TRUE(conn.execute_batch("BEGIN IMMEDIATE; INSERT INTO item (id, n) VALUES (x'02', 8);"));
       return conn;
     }},
};

TEST_F(OpenTest, EachStepOfAnOpeningWaitsForAnotherHoldingTheFileAndGoesOnOnceItLetsGo) {
  for (const HeldStep& step : held_steps) {
    SCOPED_TRACE(step.name);
    std::filesystem::remove_all("storage");
    sql::Connection holder = step.hold();
    int rounds_waited = 0;
    auto rounds = opening_wait_seam().install([&](std::chrono::steady_clock::duration) {
      if (rounds_waited++ == 0) {
        EXPECT_TRUE(holder.execute_batch("COMMIT;"));
      }
    });
    ::testing::internal::CaptureStderr();
    auto opened = open_ready_database(stand_in);
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_GE(rounds_waited, 1);
    EXPECT_EQ(console, wait_line);
    EXPECT_EQ(versions_recorded(*opened), std::vector<std::int64_t>{1});
    EXPECT_EQ(query_int(*opened, "PRAGMA busy_timeout;"), 5000);
  }
}

// Past the bound of its wait (minutes; none here) an opening gives up with a message that names the other
// program's hold, keeping the engine's busy code, and has changed nothing.
TEST_F(OpenTest, AnOpeningGivesUpOnAHoldPastItsBoundNamingTheHold) {
  auto no_wait = opening_wait_bound_seam().install([](std::chrono::milliseconds& bound) { bound = 0ms; });
  for (const HeldStep& step : held_steps) {
    SCOPED_TRACE(step.name);
    std::filesystem::remove_all("storage");
    sql::Connection holder = step.hold();
    const std::string before = schema_of(holder);
    ::testing::internal::CaptureStderr();
    auto opened = open_ready_database(stand_in);
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "another program still holds the file after 0 s of waiting for it");
    ASSERT_NE(opened.error().database(), nullptr);
    EXPECT_TRUE(opened.error().database()->is_busy());
    EXPECT_EQ(console,
              "tarn_test.db is held by another program, which may be creating or upgrading its tables: "
              "waiting for it, for at most 0 s\n");
    ASSERT_TRUE(holder.execute_batch("ROLLBACK;"));
    EXPECT_EQ(schema_of(holder), before);
  }
}

// The stop check a program sets, for the life of a test.
class StopCheck {
 public:
  explicit StopCheck(bool (*stop_requested)()) { set_opening_stop(stop_requested); }
  StopCheck(const StopCheck&) = delete;
  StopCheck& operator=(const StopCheck&) = delete;
  ~StopCheck() { set_opening_stop(nullptr); }
};

std::atomic<bool> told_to_stop = false;

// A program told to stop while an opening waits for another holding the file gives the opening up at the next
// round, with minutes of its bound left, instead of waiting on: it fails as interrupted, saying why, and has
// changed nothing. An opening that waited on would open the file once the other lets go a few rounds later.
TEST_F(OpenTest, AnOpeningToldToStopWhileItWaitsGivesUpAtTheNextRound) {
  StopCheck stop_check([] { return told_to_stop.load(); });
  for (const HeldStep& step : held_steps) {
    SCOPED_TRACE(step.name);
    std::filesystem::remove_all("storage");
    told_to_stop = false;
    sql::Connection holder = step.hold();
    const std::string before = schema_of(holder);
    int rounds_waited = 0;
    auto rounds = opening_wait_seam().install([&](std::chrono::steady_clock::duration) {
      if (++rounds_waited == 1) told_to_stop = true;
      if (rounds_waited == 5) {
        EXPECT_TRUE(holder.execute_batch("ROLLBACK;"));
      }
    });
    ::testing::internal::CaptureStderr();
    auto opened = open_ready_database(stand_in);
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(opened) << "opened after " << rounds_waited << " rounds, told to stop after the first";
    EXPECT_EQ(rounds_waited, 1);
    EXPECT_EQ(opened.error().text(), "the program was told to stop while another program held the file");
    ASSERT_NE(opened.error().database(), nullptr);
    EXPECT_TRUE(opened.error().database()->is_interrupt()) << opened.error().debug();
    EXPECT_EQ(console, wait_line);
    ASSERT_TRUE(holder.execute_batch("ROLLBACK;"));
    EXPECT_EQ(schema_of(holder), before);
  }
}

// Child-only cases: each ends its process, which the parent test watches.
TEST(OpenChild, OpenWorker) {
  if (!in_child()) GTEST_SKIP() << "runs only as a child process";
  if (std::getenv("TARN_TEST_REFUSE_THREADS")) testing::refuse_new_threads();
  if (std::getenv("TARN_TEST_ON_CHANNEL"))
    open_echo_worker([](Sender<EchoMsg>) {});
  else
    open_echo_worker();
  std::puts("opened");
  std::fflush(stdout);
  std::_Exit(0);  // the worker thread lives on; leave without the exit-time leak check
}

struct FatalCase {
  std::string name;
  std::string prepare_sql;  // run on a correctly keyed file before the child starts
  std::vector<std::pair<std::string, std::string>> env;
  std::string expected;  // a part of the report
  friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class OpenFatalTest : public InTempDir, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(OpenFatalTest, EndsTheProcessWithAFatalReport) {
  const FatalCase& c = GetParam();
  {
    auto conn = inspect();
    ASSERT_TRUE(ensure_tables(conn, stand_in));
    if (!c.prepare_sql.empty()) {
      ASSERT_TRUE(conn.execute_batch(c.prepare_sql));
    }
  }
  auto done = testing::run_child("OpenChild.OpenWorker", dir_.path(), c.env);
  EXPECT_EQ(done.exit_code, 101) << done.output;
  EXPECT_NE(done.output.find("failed at"), std::string::npos) << done.output;
  EXPECT_NE(done.output.find(c.expected), std::string::npos) << done.output;
  for (auto& [variable, value] : c.env) EXPECT_EQ(done.output.find(value), std::string::npos) << done.output;
  EXPECT_EQ(done.output.find(stand_in.default_key), std::string::npos) << done.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFatalTest,
    ::testing::Values(
        FatalCase{"WrongKey", "", {{"TARN_TEST_DB_KEY", "WrongKeyWrongKeyWrongKeyWrongKey"}}, "file is not a database"},
        FatalCase{"MalformedKey", "", {{"TARN_TEST_DB_KEY", "short'key"}}, "TARN_TEST_DB_KEY must be 32 ASCII"},
        FatalCase{"VersionZeroRerunsScript",
                  "UPDATE tarn_test_tables_version SET version = 0;",
                  {},
                  "table \\\"item\\\" already exists"},
        FatalCase{"VersionNotInteger",
                  "UPDATE tarn_test_tables_version SET version = 'one';",
                  {},
                  "Invalid column type Text"},
        FatalCase{
            "VersionOutside32Bits", "UPDATE tarn_test_tables_version SET version = 4294967296;", {}, "out of range"},
        FatalCase{"VersionNewerThanTheProgram",
                  "UPDATE tarn_test_tables_version SET version = 2;",
                  {},
                  "its tables are of version 2, newer than this program's 1"},
        FatalCase{
            "VersionNegative", "UPDATE tarn_test_tables_version SET version = -1;", {}, "version -1 is not valid"}),
    [](const auto& info) { return info.param.name; });

// The worker thread, and the thread that runs `on_channel`, are start-up steps like opening the file.
TEST_F(OpenTest, AThreadThatCannotStartEndsTheProcessWithAFatalReport) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;
  } cases[] = {
      {{{"TARN_TEST_REFUSE_THREADS", "1"}}, "The worker thread could not be started: Os { code: 11"},
      {{{"TARN_TEST_REFUSE_THREADS", "1"}, {"TARN_TEST_ON_CHANNEL", "1"}},
       "The logger-installing thread could not be started: Os { code: 11"},
  };
  for (const auto& c : cases) {
    auto done = testing::run_child("OpenChild.OpenWorker", dir_.path(), c.env);
    EXPECT_EQ(done.exit_code, 101) << done.output;
    EXPECT_NE(done.output.find("failed at"), std::string::npos) << done.output;
    EXPECT_NE(done.output.find(c.expected), std::string::npos) << done.output;
  }
}

TEST_F(OpenTest, ChildOpensAFileItCreatedBefore) {
  auto first = testing::run_child("OpenChild.OpenWorker", dir_.path());
  ASSERT_EQ(first.exit_code, 0) << first.output;
  auto second = testing::run_child("OpenChild.OpenWorker", dir_.path());
  EXPECT_EQ(second.exit_code, 0) << second.output;
}

// --- crash safety ---------------------------------------------------------------------------------------

// Writes rows 1, 2, 3, … each in its own transaction, printing each number once it is committed.
TEST(KillChild, WriteForever) {
  if (!in_child()) GTEST_SKIP() << "runs only as a child process";
  auto opened = open_keyed(stand_in);
  if (!opened || !ensure_tables(*opened, stand_in)) std::_Exit(3);
  sql::Connection& conn = *opened;
  std::string payload(3000, 'x');
  for (std::int64_t n = 1;; ++n) {
    auto stmt = conn.prepare("INSERT INTO item (id, n, updated) VALUES (randomblob(16), ?1, ?2);").value();
    if (!stmt.bind_all(n, payload) || !stmt.execute()) std::_Exit(4);
    std::printf("%lld\n", static_cast<long long>(n));
    std::fflush(stdout);
  }
}

using KillTest = InTempDir;

TEST_F(KillTest, KilledWriterLeavesAConsistentFileWithEveryAnsweredWrite) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 12; ++round) {
    auto child = testing::start_child("KillChild.WriteForever", dir_.path());
    std::int64_t acknowledged = 0;
    int target = std::uniform_int_distribution<int>(1, 60)(rng);
    std::string line;
    for (int seen = 0; seen < target && testing::read_line(child, line);) {
      if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      acknowledged = std::stoll(line);
      ++seen;
    }
    kill(child.pid, SIGKILL);
    testing::finish_child(child);
    ASSERT_GT(acknowledged, 0) << "round " << round;

    auto conn = inspect();
    auto check = conn.prepare("PRAGMA integrity_check;").value();
    ASSERT_TRUE(check.step().value());
    EXPECT_EQ(check.column_text(0).value(), "ok") << "round " << round;
    // Each round adds at least what it acknowledged; every acknowledged row of this round is there.
    EXPECT_GE(query_int(conn, "SELECT COUNT(*) FROM item WHERE n = " + std::to_string(acknowledged)), 1)
        << "round " << round;
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM tarn_test_tables_version"), 1);
  }
}

// --- request and reply ----------------------------------------------------------------------------------

using RoundTripTest = InTempDir;

TEST_F(RoundTripTest, ManySendersGetEveryAnswerInOrderPerSender) {
  const Sender<EchoMsg>& handle = open_echo_worker();
  constexpr int senders = 8, per_sender = 300;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> answers(senders);
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      for (int n = 0; n < per_sender; ++n) {
        auto reply = round_trip<std::pair<int, int>>(
            handle,
            [&](auto reply) {
              return EchoMsg{s, n, std::move(reply)};
            },
            [](EchoMsg) {
              return std::pair{-1, -1};
            },
            [] {
              return std::pair{-2, -2};
            });
        EXPECT_EQ(reply.first, s);
        answers[s].push_back(reply.second);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int s = 0; s < senders; ++s) {
    ASSERT_EQ(answers[s].size(), static_cast<std::size_t>(per_sender));
    for (int n = 0; n < per_sender; ++n) EXPECT_EQ(answers[s][n], n);
  }
}

TEST(RoundTrip, ReportsAGoneWorkerAndAnUnansweredRequest) {
  auto [sender, receiver] = make_channel<EchoMsg>();
  std::thread dropper([receiver = std::move(receiver)]() mutable {
    auto msg = receiver.recv();  // dropped unanswered
  });
  using Reply = std::pair<int, int>;
  auto closed = round_trip<Reply>(
      sender,
      [](auto reply) {
        return EchoMsg{0, 1, std::move(reply)};
      },
      [](EchoMsg) {
        return Reply{-1, -1};
      },
      [] {
        return Reply{-2, -2};
      });
  dropper.join();
  EXPECT_EQ(closed.first, -2);
  // The receiver is gone now: the request comes back unsent.
  auto unsent = round_trip<Reply>(
      sender,
      [](auto reply) {
        return EchoMsg{0, 42, std::move(reply)};
      },
      [](EchoMsg m) {
        return Reply{-1, m.n};
      },
      [] {
        return Reply{-2, -2};
      });
  EXPECT_EQ(unsent.second, 42);
}

TEST(RoundTrip, AwaitingCoroutineLeavesItsRuntimeThreadFree) {
  // One runtime thread; the worker answers only after a second coroutine, which needs that same thread,
  // has run. A blocking wait would deadlock.
  Runtime runtime(1);
  auto [sender, receiver] = make_channel<EchoMsg>();
  std::promise<void> released;
  auto released_future = released.get_future().share();
  std::thread worker([receiver = std::move(receiver), released_future]() mutable {
    auto msg = receiver.recv();
    released_future.wait();
    msg->reply.send({msg->sender, msg->n});
  });

  auto first = boost::asio::co_spawn(
      runtime.executor(),
      [&]() -> boost::asio::awaitable<int> {
        auto reply = co_await async_round_trip<std::pair<int, int>>(
            sender,
            [](auto reply) {
              return EchoMsg{1, 5, std::move(reply)};
            },
            [](EchoMsg) {
              return std::pair{-1, -1};
            },
            [] {
              return std::pair{-2, -2};
            });
        co_return reply.second;
      },
      boost::asio::use_future);
  auto second = boost::asio::co_spawn(
      runtime.executor(),
      [&]() -> boost::asio::awaitable<void> {
        released.set_value();
        co_return;
      },
      boost::asio::use_future);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get(), 5);
  worker.join();
}

// --- a handler that throws -------------------------------------------------------------------------------

// An error of another layer, made from the catalogue's error as AppError is.
struct OuterError {
  OuterError(LibError error) : error(std::move(error)) {}
  LibError error;
};

// Requests shaped like the databases' own: a reply of a result, one inside a request carried by another
// (as WebMsg::User carries a UserMsg), a page's reply, a reply answered before the throw, a reply handed to
// a helper that throws, none at all; and two that do not throw, one answered and one dropped unanswered.
struct ThrowingMsg {
  struct Plain {
    ReplySender<LibResult<int>> reply;
  };
  struct InnerMsg {
    struct Carried {
      ReplySender<std::expected<int, OuterError>> reply;
    };
    std::variant<Carried> value;
  };
  struct Carrying {
    InnerMsg msg;
  };
  struct Page {
    ReplySender<PageResults<int, int>> reply;
  };
  struct AnsweredFirst {
    ReplySender<LibResult<int>> reply;
  };
  struct HandedOn {
    ReplySender<LibResult<int>> reply;
  };
  struct NoReply {};
  struct Fine {
    ReplySender<LibResult<int>> reply;
  };
  struct Dropped {
    ReplySender<LibResult<int>> reply;
  };
  std::variant<Plain, Carrying, Page, AnsweredFirst, HandedOn, NoReply, Fine, Dropped> value;
};

// A helper that takes the reply to answer on and throws before it does.
void throw_before_answering(ReplySender<LibResult<int>>) { throw std::runtime_error("boom"); }

void throwing_body(sql::Connection&, ThrowingMsg&& msg) {
  std::visit(
      [](auto& request) {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, ThrowingMsg::Fine>) {
          request.reply.send(7);
          return;
        } else if constexpr (std::is_same_v<T, ThrowingMsg::Dropped>) {
          auto dropped = std::move(request.reply);
          return;
        } else if constexpr (std::is_same_v<T, ThrowingMsg::AnsweredFirst>) {
          request.reply.send(1);
        } else if constexpr (std::is_same_v<T, ThrowingMsg::HandedOn>) {
          throw_before_answering(std::move(request.reply));
        }
        throw std::runtime_error("boom");
      },
      msg.value);
}

using ThrowingHandlerTest = InTempDir;

TEST_F(ThrowingHandlerTest, EveryRequestThatWantedAnAnswerGetsTheErrorAndTheWorkerGoesOn) {
  static auto* kept = new std::deque<Sender<ThrowingMsg>>;
  const Sender<ThrowingMsg>& worker = kept->emplace_back(open_worker<ThrowingMsg>(stand_in, throwing_body));
  const std::string error = "The tarn_test.db request failed: boom";
  auto send = [&](auto request) { ASSERT_TRUE(worker.send(ThrowingMsg{std::move(request)})); };

  auto plain = make_reply<LibResult<int>>();
  send(ThrowingMsg::Plain{std::move(plain.first)});
  auto carried = make_reply<std::expected<int, OuterError>>();
  send(ThrowingMsg::Carrying{{ThrowingMsg::InnerMsg::Carried{std::move(carried.first)}}});
  auto page = make_reply<PageResults<int, int>>();
  send(ThrowingMsg::Page{std::move(page.first)});
  auto answered = make_reply<LibResult<int>>();
  send(ThrowingMsg::AnsweredFirst{std::move(answered.first)});
  auto handed_on = make_reply<LibResult<int>>();
  send(ThrowingMsg::HandedOn{std::move(handed_on.first)});
  send(ThrowingMsg::NoReply{});
  auto fine = make_reply<LibResult<int>>();
  send(ThrowingMsg::Fine{std::move(fine.first)});
  auto dropped = make_reply<LibResult<int>>();
  send(ThrowingMsg::Dropped{std::move(dropped.first)});

  auto plain_answer = plain.second.wait();
  ASSERT_TRUE(plain_answer) << "no answer";
  ASSERT_FALSE(*plain_answer);
  EXPECT_EQ(plain_answer->error().text(), error);

  auto carried_answer = carried.second.wait();
  ASSERT_TRUE(carried_answer) << "no answer";
  ASSERT_FALSE(*carried_answer);
  EXPECT_EQ(carried_answer->error().error.text(), error);

  // The page's first item failed with it, and nothing is handed back to send again.
  auto page_answer = page.second.wait();
  ASSERT_TRUE(page_answer) << "no answer";
  ASSERT_EQ(page_answer->results.size(), 1u);
  ASSERT_FALSE(page_answer->results[0]);
  EXPECT_EQ(page_answer->results[0].error().text(), error);
  EXPECT_TRUE(page_answer->rest.empty());

  // An answer sent before the throw stands.
  auto answered_answer = answered.second.wait();
  ASSERT_TRUE(answered_answer && *answered_answer);
  EXPECT_EQ(**answered_answer, 1);

  // The reply was no longer in the request when the handler threw.
  auto handed_on_answer = handed_on.second.wait();
  ASSERT_TRUE(handed_on_answer) << "no answer";
  ASSERT_FALSE(*handed_on_answer);
  EXPECT_EQ(handed_on_answer->error().text(), error);

  auto fine_answer = fine.second.wait();
  ASSERT_TRUE(fine_answer && *fine_answer);
  EXPECT_EQ(**fine_answer, 7);

  // Without a throw the worker adds nothing: a reply dropped unanswered closes, as its requester sees it.
  EXPECT_FALSE(dropped.second.wait().has_value());
}

}  // namespace
}  // namespace tarn::lib
