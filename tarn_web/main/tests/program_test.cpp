// The real program, started in a temporary folder and driven through its console, its signals and HTTP.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_web/db/log/schema.hpp"
#include "tarn_web/db/web/schema.hpp"
#include "tarn_web/testing/program.hpp"
#include "util/misc/record_id.hpp"
#include "util/misc/time.hpp"

namespace tarn::web::testing {
namespace {

const std::string prompt = "Input `tarn_web stop` to stop web server";

std::string start_line(std::uint16_t port) { return "Starting web server at localhost:" + std::to_string(port); }

struct StoredSite {
  std::string title;
  std::int64_t detail_sleep_for;
  std::int64_t list_sleep_for;
};

// Runs `write` on the resource database file of the working folder `dir`, as the program would open it.
template <class F>
void with_rsrc_db(const std::filesystem::path& dir, F write) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto conn = lib::open_ready_database(lib::rsrc_db_spec);
  std::filesystem::current_path(old);
  ASSERT_TRUE(conn) << conn.error().text();
  write(*conn);
}

void store_sites(const std::filesystem::path& dir, const std::vector<StoredSite>& sites) {
  with_rsrc_db(dir, [&](sql::Connection& conn) {
    for (const auto& stored : sites) {
      lib::Site site;
      site.id = new_record_id(now_millis());
      site.title = stored.title;
      site.home_url = "http://127.0.0.1:9/" + stored.title;
      site.meta.crawling.detail.setting.sleep_for = stored.detail_sleep_for;
      site.meta.crawling.list.setting.sleep_for = stored.list_sleep_for;
      auto inserted = lib::bind_site(conn,
                                     "INSERT INTO \"rsrc_site\" (\"id\", \"deleted\", \"modified\", \"created\", "
                                     "\"cms\", \"title\", \"home_url\", \"meta\", \"data\") "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, jsonb(?8), jsonb(?9));",
                                     site);
      ASSERT_TRUE(inserted) << inserted.error().text();
    }
  });
}

// A site row whose crawl settings are not an object: listing the sites fails.
void store_broken_site(const std::filesystem::path& dir) {
  with_rsrc_db(dir, [](sql::Connection& conn) {
    auto done = conn.execute_batch(
        "INSERT INTO \"rsrc_site\" (\"id\", \"title\", \"meta\") "
        "VALUES (x'0192a0b0c0d08000800000000000abcd', 'bad', jsonb('{\"crawling\": 5}'));");
    ASSERT_TRUE(done) << done.error().text();
  });
}

TEST(Console, StartPromptWrongLineAndStop) {
  Program program;
  ASSERT_TRUE(program.wait_for_output_line(prompt));
  program.send_line("tarn_web  stop");
  ASSERT_TRUE(program.wait_for_output_line(prompt, 2));
  program.send_line("  tarn_web stop  ");
  EXPECT_EQ(program.wait_exit(), 0) << program.error_text();
  EXPECT_EQ(program.output_lines(),
            (std::vector<std::string>{start_line(program.port()), prompt, prompt, "Please wait web server to stop",
                                      "Finished, see you next time"}));
  EXPECT_NE(program.error_text().find("Web server is running at localhost:" + std::to_string(program.port())),
            std::string::npos);
  EXPECT_NE(program.error_text().find("Web server has stopped"), std::string::npos);
}

TEST(Console, AnInvalidPortEndsTheProgramWithAFailure) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "65536"}, {"--port"}, {"--port", "8o80"}}) {
    Program program({.args = args, .own_port = true, .wait_listening = false});
    EXPECT_NE(program.wait_exit(), 0);
    EXPECT_NE(program.error_text().find("Invalid port number"), std::string::npos) << program.error_text();
    EXPECT_EQ(program.output_lines(), std::vector<std::string>{});
  }
}

TEST(Console, ABusyPortLeavesTheConsoleRunning) {
  Program first;
  Program second({.args = {"--port", std::to_string(first.port())}, .own_port = true, .wait_listening = false});
  ASSERT_TRUE(second.wait_for_error_text("TCP Listener Error: Address already in use (os error 98)"))
      << second.error_text();
  ASSERT_TRUE(second.wait_for_output_line(prompt));
  ASSERT_TRUE(second.wait_for_error_text("Web server has stopped"));
  // The first instance still answers.
  EXPECT_EQ(first.client().get("/no/").status, 404);
  EXPECT_EQ(second.stop(), 0);
  EXPECT_EQ(second.output_lines(),
            (std::vector<std::string>{start_line(first.port()), prompt, "Please wait web server to stop",
                                      "Finished, see you next time"}));
  EXPECT_EQ(first.stop(), 0);
}

// The harness knows its program listens from the program's own listener, not from a connection that another
// process holding the port would accept (its start then fails, and a test would talk to that other process).
TEST(Harness, AProgramWhosePortAnotherProcessHoldsIsNotTakenForListening) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string port = std::to_string(other.local_endpoint().port());
  EXPECT_THROW(Program({.args = {"--port", port}, .own_port = true}), std::runtime_error);
}

TEST(Console, AtTheEndOfInputItServesUntilASignal) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    Program program;
    ASSERT_TRUE(program.wait_for_output_line(prompt));
    program.close_input();
    // Still serving after its input ended; the request also shows that the console loop does not spin.
    EXPECT_EQ(program.client().get("/no/").status, 404);
    EXPECT_TRUE(program.running());
    program.signal(signal_number);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.output_lines(),
              (std::vector<std::string>{start_line(program.port()), prompt, "Please wait web server to stop",
                                        "Finished, see you next time"}));
  }
}

TEST(Console, AStopCommandWithoutALineBreakAtTheEndOfInputCounts) {
  Program program;
  ASSERT_TRUE(program.wait_for_output_line(prompt));
  program.send_input("  tarn_web stop");
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_TRUE(program.wait_for_output_line("Finished, see you next time"));
}

TEST(Console, LinesThatAreNotTextDoNotStopIt) {
  Program program;
  program.send_input("tarn_web stop\xFF\n\xC3\n\n");
  ASSERT_TRUE(program.wait_for_output_line(prompt, 4));
  EXPECT_TRUE(program.running());
  EXPECT_EQ(program.stop(), 0);
}

TEST(Stop, IdleConnectionsDoNotHoldTheStop) {
  Program program;
  RawConnection kept_alive(program.port());
  kept_alive.send("GET /no/ HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept_alive.read_reply().status, 404);
  RawConnection silent(program.port());  // connected, never asks
  ASSERT_TRUE(program.wait_for_output_line(prompt));
  EXPECT_EQ(program.stop(), 0);
  EXPECT_TRUE(kept_alive.closed_by_server());
  EXPECT_TRUE(silent.closed_by_server());
}

// Whether a connection to the port is refused now.
bool refused(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return ec == boost::asio::error::connection_refused;
}

TEST(Stop, ADownloadInProgressFinishesBeforeTheProgramEnds) {
  tarn::testing::TempDir dir;
  // Larger than what the kernel's socket buffers can hold, so the server cannot finish before the client reads.
  const std::size_t size = 24 * 1024 * 1024;
  std::string file(size, '\0');
  for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<char>(i * 31 + i / 4093);
  write_file(dir.path() / "templates/default/statics/movie.bin", file);
  Program program({.dir = dir.path()});
  ASSERT_TRUE(program.wait_for_output_line(prompt));

  RawConnection download(program.port());
  download.set_receive_buffer(16 * 1024);
  download.send("GET /statics/movie.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = download.read_header();
  ASSERT_EQ(head.status, 200);
  std::string received = download.read_bytes(1024 * 1024);

  program.send_line("tarn_web stop");
  ASSERT_TRUE(program.wait_for_output_line("Please wait web server to stop"));
  // New connections are refused once the listener is closed, soon after the stop line.
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!refused(program.port()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(refused(program.port()));
  // The server cannot have written the rest yet: it is still waiting for this client.
  EXPECT_TRUE(program.running());
  auto lines = program.output_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Finished, see you next time"), 0);

  received += download.read_bytes(size - received.size());
  EXPECT_EQ(received.size(), size);
  EXPECT_TRUE(received == file);
  EXPECT_TRUE(download.closed_by_server());
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_EQ(program.output_lines().back(), "Finished, see you next time");
}

TEST(Startup, StoredSitesGetTheirCrawlersArmed) {
  tarn::testing::TempDir dir;
  store_sites(dir.path(), {{"甲站", 3600000, 7200000}, {"乙站", 0, 0}});
  Program program({.dir = dir.path()});
  ASSERT_TRUE(program.wait_for_error_text("List crawler `甲站` will start in"));
  std::string errors = program.error_text();
  auto detail = errors.find("Detail crawler `甲站` will start in 60 minutes");
  auto list = errors.find("List crawler `甲站` will start in 120 minutes");
  EXPECT_NE(detail, std::string::npos) << errors;
  EXPECT_LT(detail, list) << errors;
  EXPECT_EQ(errors.find("`乙站` will start"), std::string::npos) << errors;
  EXPECT_EQ(program.stop(), 0);
}

TEST(Startup, AFailedSiteListEndsTheProgramBeforeThePortIsRead) {
  tarn::testing::TempDir dir;
  store_broken_site(dir.path());
  Program program({.dir = dir.path(), .args = {"--port", "not a port"}, .own_port = true, .wait_listening = false});
  EXPECT_EQ(program.wait_exit(), 0) << program.error_text();
  EXPECT_EQ(program.output_lines(), std::vector<std::string>{});
  EXPECT_EQ(program.error_text().find("Invalid port number"), std::string::npos);
  EXPECT_NE(program.error_text().find("WARN  tarn_web]"), std::string::npos) << program.error_text();
}

// The database folder of a working folder.
std::filesystem::path database_dir(const std::filesystem::path& dir) { return dir / "storage/data/tarn/web/db"; }

TEST(Startup, TheFourDatabasesAreMadeBeforeTheProgramListens) {
  Program program;
  for (const char* file : {"tarn_log.db", "tarn_web.db", "tarn_rsrc.db", "tarn_vod.db"})
    EXPECT_TRUE(std::filesystem::is_regular_file(database_dir(program.dir()) / file)) << file;
  EXPECT_EQ(program.stop(), 0);
}

// A working folder whose four database files a first start made.
void make_databases(const std::filesystem::path& dir) {
  Program first({.dir = dir});
  ASSERT_EQ(first.stop(), 0);
}

// A connection of another program to the database file of the working folder `dir`, keyed.
sql::Connection open_keyed_in(const std::filesystem::path& dir, const lib::DatabaseSpec& spec) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto conn = lib::open_keyed(spec);
  std::filesystem::current_path(old);
  if (!conn) throw std::runtime_error(fmt::format("cannot open {}: {}", spec.file_name, conn.error().text()));
  return std::move(*conn);
}

// The database file held by another program, as one upgrading it holds it: inside a write transaction.
sql::Connection hold_database_file(const std::filesystem::path& dir, const lib::DatabaseSpec& spec) {
  sql::Connection other = open_keyed_in(dir, spec);
  EXPECT_TRUE(other.execute_batch("BEGIN IMMEDIATE;"));
  return other;
}

std::string wait_line(std::string_view file) {
  return fmt::format(
      "{} is held by another program, which may be creating or upgrading its tables: waiting for it, for at most "
      "300 s\n",
      file);
}

TEST(Startup, ADatabaseThatCannotBeOpenedIsRefusedBeforeAnythingListens) {
  const std::string other_key = "Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0Pp";
  // Files made by a first start with the built-in keys, for the cases of a wrong key.
  tarn::testing::TempDir made;
  ASSERT_NO_FATAL_FAILURE(make_databases(made.path()));
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    bool existing_files;
    std::string file_in_the_way;  // a folder where the database file should be
    std::string message;
  };
  const Case cases[] = {
      {{{"TARN_LOG_DB_KEY", "short"}}, false, "", "TARN_LOG_DB_KEY must be 32 ASCII letters and digits"},
      {{{"TARN_WEB_DB_KEY", other_key + "!"}}, false, "", "TARN_WEB_DB_KEY must be 32 ASCII letters and digits"},
      {{{"TARN_RSRC_DB_KEY", ""}}, false, "", "TARN_RSRC_DB_KEY must be 32 ASCII letters and digits"},
      {{{"TARN_VOD_DB_KEY", "Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0P-"}},
       false,
       "",
       "TARN_VOD_DB_KEY must be 32 ASCII letters and digits"},
      {{{"TARN_WEB_DB_KEY", other_key}}, true, "", "Failed to open tarn_web.db: file is not a database"},
      {{{"TARN_VOD_DB_KEY", other_key}}, true, "", "Failed to open tarn_vod.db: file is not a database"},
      {{}, false, "tarn_rsrc.db", "Failed to open tarn_rsrc.db: unable to open database file"},
  };
  for (const auto& c : cases) {
    tarn::testing::TempDir dir;
    if (c.existing_files)
      std::filesystem::copy(made.path() / "storage", dir.path() / "storage", std::filesystem::copy_options::recursive);
    if (!c.file_in_the_way.empty()) std::filesystem::create_directories(database_dir(dir.path()) / c.file_in_the_way);
    Program program({.dir = dir.path(), .env = c.env, .wait_listening = false});
    EXPECT_EQ(program.wait_exit(), EXIT_FAILURE) << c.message << "\n" << program.error_text();
    EXPECT_NE(program.error_text().find(c.message), std::string::npos) << program.error_text();
    // Refused before the start line, which comes before the port is bound.
    EXPECT_EQ(program.output_lines(), std::vector<std::string>{}) << c.message;
    // A key of the wrong form is found before any file is made.
    if (!c.existing_files && c.file_in_the_way.empty()) {
      EXPECT_FALSE(std::filesystem::exists(database_dir(dir.path()))) << c.message;
    }
  }
}

TEST(Startup, ADatabaseOfANewerVersionIsRefusedBeforeAnythingListens) {
  tarn::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_databases(dir.path()));
  // As a newer program would leave the file.
  const std::int32_t newer = lib::newest_tables_version(lib::vod_db_spec) + 1;
  {
    sql::Connection conn = open_keyed_in(dir.path(), lib::vod_db_spec);
    auto bumped = conn.execute_batch(
        fmt::format("INSERT INTO \"tarn_vod_tables_version\" (\"created\", \"version\") VALUES (1, {});", newer));
    ASSERT_TRUE(bumped) << bumped.error().text();
  }
  Program program({.dir = dir.path(), .wait_listening = false});
  EXPECT_EQ(program.wait_exit(), EXIT_FAILURE) << program.error_text();
  EXPECT_NE(program.error_text().find(fmt::format("Failed to open tarn_vod.db: its tables are of version {}, newer "
                                                  "than this program's {}",
                                                  newer, newer - 1)),
            std::string::npos)
      << program.error_text();
  EXPECT_EQ(program.output_lines(), std::vector<std::string>{});
}

// A database file the program's user may read but not write (mode 0444 in a folder it may write) is
// refused at start like the other unusable files, not found by the first write. Root may write any file, so
// under root the program runs as another user, who owns the folder and what is in it.
TEST(Startup, ADatabaseFileTheProgramCannotWriteIsRefusedBeforeAnythingListens) {
  tarn::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_databases(dir.path()));
  ProgramOptions options{.dir = dir.path(), .wait_listening = false};
  if (::geteuid() == 0) {
    constexpr uid_t nobody = 65534;
    options.user = nobody;
    ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
  }
  std::filesystem::permissions(database_dir(dir.path()) / "tarn_vod.db", std::filesystem::perms(0444));
  Program program(options);
  EXPECT_EQ(program.wait_exit(), EXIT_FAILURE) << program.error_text();
  EXPECT_NE(program.error_text().find("Failed to open tarn_vod.db: the file is read-only to this program: it must "
                                      "be writable by the user the program runs as"),
            std::string::npos)
      << program.error_text();
  EXPECT_EQ(program.output_lines(), std::vector<std::string>{});
}

// A start that finds a database file held by another program (one upgrading it, say) waits for it, saying so on
// the error console while standard output stays empty, and starts once the other lets go, instead of failing
// as locked after the busy timeout.
TEST(Startup, AStartWaitsForAnotherProgramHoldingADatabaseFileThenStarts) {
  tarn::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_databases(dir.path()));
  sql::Connection other = hold_database_file(dir.path(), lib::vod_db_spec);
  Program program({.dir = dir.path(), .wait_listening = false});
  const std::string waiting = wait_line("tarn_vod.db");
  ASSERT_TRUE(program.wait_for_error_text(waiting)) << program.error_text();
  EXPECT_EQ(program.output_lines(), std::vector<std::string>{});
  ASSERT_TRUE(other.execute_batch("COMMIT;"));
  ASSERT_TRUE(program.wait_listening()) << program.error_text();
  EXPECT_EQ(program.stop(), 0);
  EXPECT_EQ(program.output_lines().front(), start_line(program.port()));
  const std::string errors = program.error_text();
  EXPECT_EQ(errors.find(waiting), errors.rfind(waiting)) << errors;
}

// SIGTERM or Ctrl-C while the start waits for a database file another program holds ends the start there,
// whichever file it waits for: one line says so, nothing listens, and the program ends as a stop ends it, while
// the other still holds the file. A start that waited on would end only after the other let go, and would
// start its web server first.
TEST(Startup, AStopSignalWhileTheStartWaitsForAHeldDatabaseFileEndsIt) {
  struct Case {
    const lib::DatabaseSpec* spec;
    int signal_number;
  };
  const Case cases[] = {
      {&log_db_spec, SIGTERM},
      {&web_db_spec, SIGINT},
      {&lib::rsrc_db_spec, SIGTERM},
      {&lib::vod_db_spec, SIGINT},
  };
  tarn::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_databases(dir.path()));
  for (const Case& c : cases) {
    const std::string file(c.spec->file_name);
    SCOPED_TRACE(fmt::format("{} held, signal {}", file, c.signal_number));
    sql::Connection other = hold_database_file(dir.path(), *c.spec);
    Program program({.dir = dir.path(), .wait_listening = false});
    ASSERT_TRUE(program.wait_for_error_text(wait_line(file))) << program.error_text();
    program.signal(c.signal_number);
    EXPECT_EQ(program.wait_exit(), 0) << program.error_text();
    const std::string errors = program.error_text();
    EXPECT_NE(errors.find("The start was stopped while waiting for " + file + ", which another program holds\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("Web server is running"), std::string::npos) << errors;
    EXPECT_EQ(program.output_lines(), std::vector<std::string>{});
    EXPECT_TRUE(other.in_transaction());
    ASSERT_TRUE(other.execute_batch("ROLLBACK;"));
  }
}

TEST(Startup, SettingsThatFallBackToTheirDefaultStillStart) {
  Program program({.env = {{"TARN_TEMPLATE_MEMORY_MIB", "lots"}, {"TARN_WORKER_THREADS", "many"}}});
  EXPECT_EQ(program.client().get("/no/").status, 404);
  EXPECT_EQ(program.stop(), 0);
}

// A time limit or pause that tests set is taken only as a whole number of milliseconds in range: any other
// value is refused at start as a key of the wrong form is, before anything is made or listens.
TEST(Startup, ATestTimeSettingThatIsNoWholeNumberOfMillisecondsInRangeIsRefused) {
  struct Case {
    std::string variable;
    std::string value;
    std::string least = "1";
  };
  const Case cases[] = {
      {"TARN_TEST_REQUEST_TIMEOUT_MS", "abc"},
      {"TARN_TEST_REQUEST_TIMEOUT_MS", ""},
      {"TARN_TEST_REQUEST_TIMEOUT_MS", "0"},
      {"TARN_TEST_REQUEST_TIMEOUT_MS", "-5"},
      {"TARN_TEST_REQUEST_TIMEOUT_MS", "1.5"},
      {"TARN_TEST_REQUEST_TIMEOUT_MS", "3600001"},
      {"TARN_TEST_REQUEST_TIMEOUT_MS", "99999999999999999999"},
      {"TARN_TEST_BODY_GRACE_MS", "abc"},
      {"TARN_TEST_BODY_GRACE_MS", "0"},
      {"TARN_TEST_SEARCH_DELAY_MS", "abc", "0"},
      {"TARN_TEST_SEARCH_DELAY_MS", "-1", "0"},
      {"TARN_TEST_SEARCH_DELAY_MS", "3600001", "0"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.variable + "=[" + c.value + "]";
    Program program({.env = {{c.variable, c.value}}, .wait_listening = false});
    ASSERT_FALSE(program.wait_listening()) << shown << ": listening";
    EXPECT_EQ(program.wait_exit(), EXIT_FAILURE) << shown << "\n" << program.error_text();
    EXPECT_NE(program.error_text().find(c.variable + " must be a whole number of milliseconds from " + c.least +
                                        " to 3600000"),
              std::string::npos)
        << shown << "\n"
        << program.error_text();
    EXPECT_EQ(program.output_lines(), std::vector<std::string>{}) << shown;
    EXPECT_FALSE(std::filesystem::exists(database_dir(program.dir()))) << shown;
  }
  for (const char* value : {"1", "3600000"}) {
    Program program({.env = {{"TARN_TEST_REQUEST_TIMEOUT_MS", value},
                             {"TARN_TEST_BODY_GRACE_MS", value},
                             {"TARN_TEST_SEARCH_DELAY_MS", value == std::string_view("1") ? "0" : value}}});
    EXPECT_EQ(program.stop(), 0) << "[" << value << "]\n" << program.error_text();
  }
}

// The program's limit of open files as its process sees it: soft and hard.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST(Startup, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  const unsigned hard = static_cast<unsigned>(std::min<rlim_t>(own.rlim_max, 1u << 20));
  Program program({.open_file_limit = {{256, hard}}});
  EXPECT_EQ(open_file_limits(program.pid()), std::make_pair(std::to_string(hard), std::to_string(hard)));
  EXPECT_EQ(program.stop(), 0);
}

TEST(Connections, MoreIdleConnectionsThanDescriptorsAreServedInTurn) {
  // A limit far below the connections held: the program caps its connections beneath it, and at the cap a
  // new connection takes the place of an idle one.
  // Pages and files to open for them: a template, a static file.
  tarn::testing::TempDir dir;
  write_file(dir.path() / "templates/default/error/err_404.html", "<p>{{ ctx.com.title }}</p>");
  write_file(dir.path() / "templates/default/statics/a.css", "p {}");
  Program program({.dir = dir.path(), .env = {{"TARN_WORKER_THREADS", "1"}}, .open_file_limit = {{256, 256}}});
  std::vector<std::unique_ptr<RawConnection>> held;
  while (held.size() < 300) {
    held.push_back(std::make_unique<RawConnection>(program.port()));
    bool page = held.size() % 2 == 0;
    held.back()->send(page ? "GET /no/ HTTP/1.1\r\nHost: x\r\n\r\n" : "GET /statics/a.css HTTP/1.1\r\nHost: x\r\n\r\n");
    auto reply = held.back()->read_reply();
    ASSERT_EQ(reply.body, page ? "<p>404</p>" : "p {}") << "connection " << held.size() << ": " << reply.describe();
  }
  // Connected and never asking.
  while (held.size() < 400) held.push_back(std::make_unique<RawConnection>(program.port()));
  EXPECT_EQ(program.client().get("/no/").body, "<p>404</p>");
  EXPECT_EQ(program.client().get("/statics/a.css").body, "p {}");
  EXPECT_EQ(program.error_text().find("Too many open files"), std::string::npos) << program.error_text();
  EXPECT_EQ(program.stop(), 0);
}

// A program of one connection thread under a limit of 256 descriptors, far fewer than the connections a test
// holds, with its not-found page from `dir`, and a request timeout and a body's grace before its minimum rate
// far past the test client's 60 s, however either is counted: a held connection that gave way only when its
// request ran out of time fails the test instead of slowing it, so only giving way lets a client in.
ProgramOptions held_connections_options(const std::filesystem::path& dir) {
  write_file(dir / "templates/default/error/err_404.html", "<p>{{ ctx.com.title }}</p>");
  return {.dir = dir,
          .env = {{"TARN_WORKER_THREADS", "1"},
                  {"TARN_TEST_REQUEST_TIMEOUT_MS", "600000"},
                  {"TARN_TEST_BODY_GRACE_MS", "600000"}},
          .open_file_limit = {{256, 256}}};
}

// Beside the held connections a fresh client is answered within the test client's 60 s, no accept failed for
// want of descriptors, and the stop ends the program.
void expect_a_fresh_client_served_and_the_stop(Program& program) {
  try {
    EXPECT_EQ(program.client().get("/no/").body, "<p>404</p>");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the fresh client had no answer: " << e.what();
  }
  EXPECT_EQ(program.error_text().find("Too many open files"), std::string::npos) << program.error_text();
  EXPECT_EQ(program.stop(), 0);
}

// How the connections a test holds go on once each has sent the start of its body: one more byte every second,
// far more often than any limit on one read of the program's could run out, or nothing at all. A connection
// told to go ends at its next read of the body even when it did not count as waiting for a request then, and a
// trickled byte brings that read within a second; a silent one is freed only when the program closes it at
// once, so each test holds both.
struct HeldBodiesCase {
  std::string name;
  bool trickled;
};
const HeldBodiesCase held_bodies_cases[] = {{"trickled", true}, {"silent", false}};

// Connections held with their bodies unfinished. When they trickle, a thread of its own sends one more byte on
// each every second until `stop`, and leaves a connection the program closed alone once a byte failed to go.
class HeldBodies {
 public:
  explicit HeldBodies(bool trickled) {
    if (trickled) thread_ = std::thread([this] { run(); });
  }
  ~HeldBodies() { stop(); }

  void add(std::unique_ptr<RawConnection> conn) {
    std::lock_guard guard(lock_);
    held_.push_back({std::move(conn), true});
  }
  // Ends the trickle; the connections, in the order they were added.
  std::vector<std::unique_ptr<RawConnection>> stop() {
    {
      std::lock_guard guard(lock_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (auto& held : held_) conns.push_back(std::move(held.conn));
    return conns;
  }

 private:
  struct Held {
    std::unique_ptr<RawConnection> conn;
    bool open;
  };

  void run() {
    std::unique_lock guard(lock_);
    while (!changed_.wait_for(guard, 1s, [this] { return stopped_; }))
      for (auto& held : held_)
        if (held.open) held.open = held.conn->try_send("a");
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::vector<Held> held_;
  std::thread thread_;
};

TEST(Connections, HeadersTrickledOnMoreConnectionsThanDescriptorsKeepNobodyOut) {
  // Each connection sends the start of a header and no more, as a client that trickles its headers byte by
  // byte does between two bytes: they hold the program's connections no better than idle ones do. A header
  // has far longer to come than the client waits for its answer, so a held connection that gave way only
  // when its header ran out of time fails the test instead of slowing it.
  tarn::testing::TempDir dir;
  Program program(held_connections_options(dir.path()));
  std::vector<std::unique_ptr<RawConnection>> held;
  while (held.size() < 400) {
    held.push_back(std::make_unique<RawConnection>(program.port()));
    held.back()->send("GET /no/ HTTP/1.1\r\nHo");
  }
  expect_a_fresh_client_served_and_the_stop(program);
}

// A row of the test below, on a program of its own: a held connection that had no answer ends the row, and
// the program is killed with it.
void expect_bodies_left_after_their_answers_to_give_way(const HeldBodiesCase& c) {
  tarn::testing::TempDir dir;
  Program program(held_connections_options(dir.path()));
  HeldBodies held(c.trickled);
  for (int i = 1; i <= 150; ++i) {
    auto conn = std::make_unique<RawConnection>(program.port());
    conn->send("GET /no/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\na");
    HttpReply reply;
    try {
      reply = conn->read_reply();
    } catch (const std::exception& e) {
      FAIL() << "connection " << i << " had no answer: " << e.what();
    }
    ASSERT_EQ(reply.body, "<p>404</p>") << "connection " << i << ": " << reply.describe();
    held.add(std::move(conn));
  }
  expect_a_fresh_client_served_and_the_stop(program);
}

TEST(Connections, BodiesLeftUnfinishedAfterTheirAnswersKeepNobodyOutNorHoldTheStop) {
  // Each connection is answered before it has sent the body it announced, and then trickles the rest or sends
  // nothing more: while the program drops the rest of the body it waits for the next request, so the
  // connection gives way at the cap and closes at the stop as an idle one does. A body has far longer to come
  // than a client waits for its answer (a held one beyond the cap too) or the harness for the exit: only
  // giving way frees a connection.
  for (const auto& c : held_bodies_cases) {
    SCOPED_TRACE(c.name);
    expect_bodies_left_after_their_answers_to_give_way(c);
  }
}

// A row of the test below, on a program of its own.
void expect_forms_left_unfinished_to_give_way(const HeldBodiesCase& c) {
  tarn::testing::TempDir dir;
  Program program(held_connections_options(dir.path()));
  HeldBodies forms(c.trickled);
  for (int i = 0; i < 150; ++i) {
    auto conn = std::make_unique<RawConnection>(program.port());
    conn->send(
        "POST /auth/?a=sign_in HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 1000\r\n\r\nusername=nobody&password=x&action=sign_in&more=");
    forms.add(std::move(conn));
  }
  expect_a_fresh_client_served_and_the_stop(program);
  auto held = forms.stop();
  if (program.running()) return;  // it did not stop, and each check below would wait on it
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(held[i]->closed_by_server()) << "connection " << i + 1;
}

TEST(Connections, FormsLeftUnfinishedToAPageThatReadsThemKeepNobodyOutNorHoldTheStop) {
  // Each connection sends a sign-in form's header and the start of its body, and then trickles the rest or
  // sends nothing more. The page acts on a form only once it is whole, and until then the request has not
  // begun: the connection gives way at the cap and closes at the stop as one waiting for its header does,
  // without an answer. What came of each form is a form by itself: acting on it would answer.
  for (const auto& c : held_bodies_cases) {
    SCOPED_TRACE(c.name);
    expect_forms_left_unfinished_to_give_way(c);
  }
}

// A form is read whole within the request timeout, however steadily its bytes come: a connection whose
// sign-in form is still coming when the timeout runs out closes, as one whose header ran out of time does.
// Its bytes come far more often than the timeout, but the whole form (the 2 MiB a form may have) takes some
// forty seconds; the client keeps on until the program closes the connection.
TEST(Requests, AFormTrickledPastTheRequestTimeoutEndsItsConnection) {
  Program program({.env = {{"TARN_TEST_REQUEST_TIMEOUT_MS", "2000"}}});
  const std::size_t form_limit = 2 * 1024 * 1024;
  RawConnection conn(program.port());
  conn.send(
      fmt::format("POST /auth/ HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n\r\n",
                  form_limit));
  EXPECT_TRUE(conn.trickle(std::string(form_limit, 'a'), 1024, 20ms) && conn.closed_by_server())
      << "still open while the form trickled in";
  EXPECT_EQ(program.stop(), 0);
}

// A body must keep up a minimum rate once its grace has passed, however far away the request timeout is: one
// that comes at ten bytes a second, far below the rate, ends its connection, whether a page reads it (a
// sign-in form) or it is dropped after the answer. The grace is short, and the client keeps on for thirty
// times as long.
TEST(Requests, ABodySlowerThanTheMinimumRateEndsItsConnection) {
  Program program({.env = {{"TARN_TEST_REQUEST_TIMEOUT_MS", "600000"}, {"TARN_TEST_BODY_GRACE_MS", "1000"}}});
  struct Case {
    std::string name;
    std::string header;
    bool answered_first;
  };
  const Case cases[] = {
      {"a form the page reads",
       "POST /auth/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 1000\r\n\r\n",
       false},
      {"a body dropped after the answer", "GET /no/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    RawConnection conn(program.port());
    conn.send(c.header);
    if (c.answered_first) {
      EXPECT_EQ(conn.read_reply().status, 404) << c.name;
    }
    EXPECT_TRUE(conn.trickle(std::string(300, 'a'), 1, 100ms) && conn.closed_by_server())
        << c.name << ": still open while the body trickled in";
  }
  EXPECT_EQ(program.stop(), 0);
}

// What has come of a body earns it more time: a form whose first bytes came at once is read whole after a
// pause far past its grace, well within what those bytes earned, and answered.
TEST(Requests, ABodyThatKeptAheadOfTheMinimumRateIsReadPastItsGrace) {
  Program program({.env = {{"TARN_TEST_REQUEST_TIMEOUT_MS", "600000"}, {"TARN_TEST_BODY_GRACE_MS", "1000"}}});
  const std::string form(200'000, 'a');  // earns 400 s at the minimum rate of 500 bytes a second
  RawConnection conn(program.port());
  conn.send(
      fmt::format("POST /auth/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: {}\r\n\r\n{}",
                  form.size(), form.substr(0, form.size() - 1)));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(conn.try_send(form.substr(form.size() - 1))) << "closed during the pause";
  auto reply = conn.read_reply();
  EXPECT_EQ(reply.status, 422) << reply.describe();
  EXPECT_EQ(program.stop(), 0);
}

// A chunk line or a trailer section that never ends is refused once it passes a few KB, on every route,
// whether the handler reads the body or not: the program's memory stays where it was.
TEST(Requests, AnEndlessChunkLineOrTrailerTakesNoMemory) {
  tarn::testing::TempDir dir;
  write_file(dir.path() / "templates/default/index.html", "home");
  Program program({.dir = dir.path()});
  HttpClient http = program.client();
  // Every route below once, so what a first request sets up is in place before the measure.
  ASSERT_EQ(http.get("/").status, 200);
  ASSERT_EQ(http.get("/statics/none.css").status, 404);
  ASSERT_EQ(http.post_form("/auth/", {{"username", "a"}}).status, 422);
  const std::string chunked = "Host: x\r\nTransfer-Encoding: chunked\r\n";
  const std::vector<std::string> openings = {
      "GET / HTTP/1.1\r\n" + chunked + "\r\n1;",
      "GET /statics/none.css HTTP/1.1\r\n" + chunked + "\r\n0\r\nX-Trailer: ",
      "POST /auth/ HTTP/1.1\r\n" + chunked + "Content-Type: application/x-www-form-urlencoded\r\n\r\n1;",
      "POST /auth/ HTTP/1.1\r\n" + chunked +
          "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
          "1\r\na\r\n0\r\nX-Trailer: ",
  };
  const std::size_t megabyte = 1024 * 1024;
  const std::string filler(megabyte, 'a');
  const std::size_t before = program.resident_memory();
  for (const auto& opening : openings) {
    RawConnection conn(program.port());
    conn.send(opening);
    std::size_t sent = 0;
    while (sent < 64 * megabyte && conn.try_send(filler)) sent += megabyte;
    const std::size_t now = program.resident_memory();
    EXPECT_LT(now, before + 8 * megabyte)
        << opening << " then " << sent / megabyte << " MB: " << (now - before) / megabyte << " MB more resident";
  }
  EXPECT_EQ(program.stop(), 0);
}

TEST(Routes, PlaceholdersAndFallback) {
  Program program;
  HttpClient client = program.client();
  auto missing = client.get("/no/such/page/?a=1");
  EXPECT_EQ(missing.status, 404) << missing.describe();
  EXPECT_EQ(missing.body, "Not Found 404");
  auto detail = client.get("/vod/detail/");
  EXPECT_EQ(detail.status, 400) << detail.describe();
  EXPECT_EQ(detail.body, "Failed to deserialize query string: missing field `id`");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace tarn::web::testing
