/*
 * Tests the global logger: install replaces the Filter, Console and optional record writer
 * installed before, and each TARN_* call checks the filter's level and target before formatting,
 * tries the filter's regex on the formatted message, then hands a Record to the writer. capture
 * keeps owned copies because a Record only holds views. The environment cases start a child test
 * that installs from TARN_LOG and TARN_LOG_STYLE and read the lines it prints.
 */
#include "util/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "util/testing/subprocess.hpp"

namespace tarn::log {
namespace {

// Owned copies of a Record's views, which are only valid during the writer call.
struct Captured {
  Level level;
  std::string target, module_path, message;
  std::uint32_t line;
};

// Installs `directives` with a writer that keeps every record it is given.
std::shared_ptr<std::vector<Captured>> capture(std::string_view directives) {
  auto records = std::make_shared<std::vector<Captured>>();
  // The writer lambda shares ownership of the vector, so the test can still read it after capture
  // returns.
  install(Filter(directives), Console(false), [records](const Record& r, const Console&) {
    records->push_back({r.level, std::string(r.target), std::string(r.module_path), std::string(r.message), r.line});
  });
  return records;
}

// Counts how often it is formatted, to show that a filtered-out call never formats.
struct Counted {
  // Only the formatter below increments it, so its value is the number of times the argument was
  // formatted.
  int* formatted;
};

}  // namespace
}  // namespace tarn::log

// Counts the call, then writes the fixed word "counted" through the string_view formatter.
template <>
struct fmt::formatter<tarn::log::Counted> : fmt::formatter<std::string_view> {
  auto format(const tarn::log::Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace tarn::log {
namespace {

TEST(Logger, FilteredCallsAreNeverFormatted) {
  auto records = capture("tarn=info");
  int formatted = 0;
  // Debug is below info for a tarn target, and hyper matches no directive, so both calls stop
  // before their argument is formatted.
  TARN_DEBUG("tarn_web::main", "{}", Counted{&formatted});
  TARN_ERROR("hyper", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(records->empty());
  TARN_INFO("tarn_web::main", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->at(0).message, "counted");
}

TEST(Logger, RecordCarriesTargetModulePathAndLine) {
  auto records = capture("tarn");
  // The macro expands on the next line, which is the line the record must carry.
  std::uint32_t line = __LINE__ + 1;
  TARN_WARN("tarn_lib::db::rsrc::site", "site {} failed: {}", 7, "timeout");
  ASSERT_EQ(records->size(), 1u);
  const Captured& r = records->at(0);
  EXPECT_EQ(r.level, Level::Warn);
  EXPECT_EQ(r.target, "tarn_lib::db::rsrc::site");
  // The module path comes from this file's path inside the tree, with "/" as "::" and no
  // extension.
  EXPECT_EQ(r.module_path, "util::log::tests::logger_test");
  EXPECT_EQ(r.line, line);
  EXPECT_EQ(r.message, "site 7 failed: timeout");
}

TEST(Logger, ModulePathOfFilesInsideAndOutsideTheTree) {
  std::string here = __FILE__;
  // Cutting this file's path inside the tree off __FILE__ leaves the tree's root as the compiler
  // saw it.
  std::string root = here.substr(0, here.size() - std::string("util/log/tests/logger_test.cpp").size());
  EXPECT_EQ(module_path_of(root + "tarn_lib/db/rsrc/site.cpp"), "tarn_lib::db::rsrc::site");
  EXPECT_EQ(module_path_of(root + "tarn_web/main.cpp"), "tarn_web::main");
  EXPECT_EQ(module_path_of("/somewhere/else/x.cpp"), "");
}

TEST(Logger, RegexDropsRecordsAfterFormatting) {
  auto records = capture("tarn/^keep");
  // Both calls pass level and target, so both are formatted; the regex ^keep is tried on the
  // result and drops "drop 2".
  TARN_INFO("tarn_web", "keep {}", 1);
  TARN_INFO("tarn_web", "drop {}", 2);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->at(0).message, "keep 1");
}

TEST(Logger, ReinstallingReplacesFilterAndWriter) {
  auto first = capture("tarn");
  // The second install replaces the first writer, and its "off" filter drops even error records,
  // so neither vector grows.
  auto second = capture("off");
  TARN_ERROR("tarn_web", "nobody hears this");
  EXPECT_TRUE(first->empty());
  EXPECT_TRUE(second->empty());
}

TEST(Logger, ConcurrentLoggingLosesNothing) {
  std::mutex lock;
  std::vector<std::string> seen;
  install(Filter("tarn"), Console(false), [&](const Record& r, const Console&) {
    std::lock_guard guard(lock);
    seen.emplace_back(r.message);
  });
  std::vector<std::thread> threads;
  // Four threads of 200 trace calls make 800 messages; both writers append to the same vector
  // under one mutex, so the count holds whichever writer a call reached.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) TARN_TRACE("tarn_web", "{}-{}", t, i);
    });
  }
  // Installing again while others log must neither crash nor tear a record.
  install(Filter("tarn"), Console(false), [&](const Record& r, const Console&) {
    std::lock_guard guard(lock);
    seen.emplace_back(r.message);
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen.size(), 800u);
  // Replaces the writer that refers to this test's locals before they go out of scope.
  install(Filter("off"), Console(false));
}

// --- the console, from the environment, in a child process -----------------------------------------------

TEST(LoggerChild, LogFromEnvironment) {
  // LoggerEnvTest starts this test through testing::run_child; in the normal run it does nothing.
  if (!testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  install(Filter::from_env(), Console::from_env());
  TARN_TRACE("tarn_lib::func::crawl", "trace of crawl");
  TARN_DEBUG("tarn_web::main", "debug of main");
  TARN_WARN("tarn_web::main", "warn of main");
  TARN_ERROR("hyper::client", "error of hyper");
  TARN_WARN("hyper::client", "warn of hyper");
  // _Exit ends the child at once with code 0, running no later tests and no exit handlers.
  std::_Exit(0);
}

struct EnvCase {
  std::string name;
  std::optional<std::string> tarn_log;   // nothing: unset
  std::optional<std::string> log_style;  // nothing: unset
  std::vector<std::string> printed;      // the levels and messages expected, in order
  std::vector<std::string> also;         // other texts that must appear
  friend void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }
};

class LoggerEnvTest : public ::testing::TestWithParam<EnvCase> {};

// Changes this process's environment before run_child starts the child; an empty optional removes
// the variable.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

TEST_P(LoggerEnvTest, PrintsTheRecordsThatPass) {
  const EnvCase& c = GetParam();
  set_or_unset("TARN_LOG", c.tarn_log);
  set_or_unset("TARN_LOG_STYLE", c.log_style);
  testing::TempDir dir;
  auto done = testing::run_child("LoggerChild.LogFromEnvironment", dir.path());
  ASSERT_EQ(done.exit_code, 0) << done.output;

  std::vector<std::string> printed;
  std::size_t start = 0;
  // Keeps only lines shaped like records, "[" first and "Z" closing the timestamp, and drops the
  // 22-character prefix so the expected texts hold level, name and message only.
  for (std::size_t end; (end = done.output.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = done.output.substr(start, end - start);
    // "[YYYY-MM-DDTHH:MM:SSZ " is 22 characters.
    if (line.size() > 22 && line[0] == '[' && line[20] == 'Z') printed.push_back(line.substr(22));
  }
  EXPECT_EQ(printed, c.printed) << done.output;
  // Warnings lack the record prefix, so they are searched for anywhere in the output.
  for (const auto& text : c.also) EXPECT_NE(done.output.find(text), std::string::npos) << done.output;
}

// Unset or non-UTF-8 TARN_LOG acts like "tarn", all tarn levels and nothing of hyper; set but
// empty leaves only error records of every target.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerEnvTest,
    ::testing::Values(
        EnvCase{"UnsetMeansTarn",
                std::nullopt,
                "never",
                {"TRACE tarn_web] trace of crawl", "DEBUG tarn_web] debug of main", "WARN  tarn_web] warn of main"},
                {}},
        EnvCase{"BareWarn",
                "warn",
                "never",
                {"WARN  tarn_web] warn of main", "ERROR tarn_web] error of hyper", "WARN  tarn_web] warn of hyper"},
                {}},
        EnvCase{"TarnInfo", "tarn=info", "never", {"WARN  tarn_web] warn of main"}, {}},
        EnvCase{"SetButEmpty", "", "never", {"ERROR tarn_web] error of hyper"}, {}},
        EnvCase{"BadDirectiveWarned",
                "tarn=loud,tarn_web=warn",
                "never",
                {"WARN  tarn_web] warn of main"},
                {"warning: invalid logging spec 'tarn=loud', ignoring it\n"}},
        EnvCase{"NotUtf8MeansTarn",
                "\xff\xfe",
                "never",
                {"TRACE tarn_web] trace of crawl", "DEBUG tarn_web] debug of main", "WARN  tarn_web] warn of main"},
                {}},
        EnvCase{"ColoursAlways",
                "warn",
                "always",
                {"\x1b[33mWARN \x1b[0m tarn_web] warn of main", "\x1b[1;31mERROR\x1b[0m tarn_web] error of hyper",
                 "\x1b[33mWARN \x1b[0m tarn_web] warn of hyper"},
                {}},
        // Any other word, and no value, choose by the console; the child's is a pipe.
        EnvCase{"ColoursOtherWordIsAutomatic", "tarn_web=warn", "Always", {"WARN  tarn_web] warn of main"}, {}},
        EnvCase{"ColoursUnsetIsAutomatic", "tarn_web=warn", std::nullopt, {"WARN  tarn_web] warn of main"}, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarn::log
