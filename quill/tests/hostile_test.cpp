// hostile templates, each rendered through the real engine in a child process: a clean engine error (or the
// sandboxed page) in bounded time and memory, with the process alive and rendering afterwards.
#include "quill/quill.hpp"

#include "util/testing/subprocess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace tarn::quill {
namespace {

// A helper that takes a second, as one waiting on a busy database worker may.
int slow_helper(lua_State*) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}

// The render time the child gives its page, in ms, when not the default.
constexpr const char* render_time_variable = "TARN_TEST_RENDER_TIME_MS";
// A render time no machine reaches, however busy.
constexpr std::chrono::milliseconds no_deadline = std::chrono::minutes(10);

// The child: renders templates/page.html of its working folder as the site does (a fresh runtime with the
// default limits but for the time the test may give, and the helper `slow`), then a plain page in a second
// runtime, and prints both results on one line each.
TEST(HostileChild, RendersThePage) {
  if (!tarn::testing::in_child()) GTEST_SKIP() << "run by Hostile.*";
  auto one_line = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, "\\n");
    return text;
  };
  auto render = [&](TemplateSource source, RenderLimits limits) -> std::string {
    auto rt = TemplateRuntime::create(limits);
    if (!rt) return "ERR " + rt.error().text();
    if (auto set = rt->register_function("slow", slow_helper); !set) return "ERR " + set.error().text();
    auto compiled = compile_template(*rt, std::move(source));
    if (!compiled) return "ERR " + compiled.error().text();
    auto html = rt->render(*compiled, Value::object({{"name", "visitor"}}));
    if (!html) return "ERR " + html.error().text();
    return *html;
  };
  RenderLimits limits = RenderLimits::defaults();
  if (const char* ms = std::getenv(render_time_variable)) limits.time = std::chrono::milliseconds(std::atol(ms));
  std::string result = render(TemplateSource::path(normalize_template_path("templates/page.html")), limits);
  std::printf("RESULT %s\n", one_line(result).c_str());
  limits.time = no_deadline;
  std::string alive = render(TemplateSource::anonymous(std::string("hello {{ ctx.name }}")), limits);
  std::printf("ALIVE %s\n", alive.c_str());
  // The peak resident memory of this process (its own since exec, unlike what wait4 reports after a vfork).
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) std::printf("PEAK %ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
  }
  std::fflush(stdout);
}

struct Hostile {
  std::string name;
  std::string page;      // templates/page.html
  std::string expected;  // the start of the result ("ERR " and the error's text, or the page)
  std::string also;      // a text the result must also hold (empty: nothing more)
};

class HostileTemplates : public ::testing::Test {
 protected:
  // The working folder of one child: the page, and the files the hostile pages reach for.
  void lay_out(const std::filesystem::path& dir, const Hostile& c) {
    auto write = [&](const std::string& rel, const std::string& text) {
      std::filesystem::create_directories((dir / rel).parent_path());
      std::ofstream(dir / rel, std::ios::binary) << text;
    };
    write("templates/page.html", c.page);
    write("secret.lua", "return 'secret words'");
    write("secret.txt", "secret words here");
    write("templates/big.html", std::string(5 << 20, 'x'));
    ASSERT_EQ(::mkfifo((dir / "templates/fifo.html").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "templates/zero.html");
    std::filesystem::create_symlink("../secret.txt", dir / "templates/secret.html");
    for (int k = 0; k < 20; ++k) {  // each file of layer k includes both files of layer k + 1
      std::string next = std::to_string(k + 1);
      std::string text = "<p>" + std::to_string(k) + "</p>";
      if (k < 19) text += "{| include(\"l" + next + "a.html\") |}{| include(\"l" + next + "b.html\") |}";
      write("templates/l" + std::to_string(k) + "a.html", text);
      write("templates/l" + std::to_string(k) + "b.html", text);
    }
    for (int i = 0; i < 300; ++i)
      write("templates/p" + std::to_string(i) + ".html", "{{ " + std::to_string(i) + " }},");
  }
};

std::string three_hundred_partials() {
  std::string page;
  for (int i = 0; i < 300; ++i) page += "{| include(\"p" + std::to_string(i) + ".html\") |}";
  return page;
}

std::string three_hundred_results() {
  std::string out;
  for (int i = 0; i < 300; ++i) out += std::to_string(i) + ",";
  return out;
}

TEST_F(HostileTemplates, EachFailsCleanlyInBoundedTimeAndMemory) {
  const std::string time_limit = "the render ran past its time limit of 3000 ms";
  const std::string outside = "ERR Io Error: path is outside the template folder ";
  const std::vector<Hostile> cases = {
      // Bytecode.
      {"a dumped function", "{= load(string.dump(function() return 'x' end))() =}",
       "ERR runtime error: ", "attempt to call a nil value (field 'dump')"},
      {"a binary chunk", "{= select(2, load('\\27Lua\\84\\0\\25\\147\\r\\n\\26\\n')) =}",
       "attempt to load a binary chunk (mode is 't')"},
      // The disk and the console.
      {"dofile", "{= dofile('secret.lua') =}", "ERR runtime error: ", "attempt to call a nil value (global 'dofile')"},
      {"loadfile of a text", "{= loadfile('secret.txt') =}", "ERR runtime error: ", "global 'loadfile'"},
      {"loadfile of the console", "{= loadfile() =}", "ERR runtime error: ", "global 'loadfile'"},
      {"print", "{[ print('printed on the console') ]}printed", "printed"},
      {"an absolute include", "{| include(\"/proc/self/environ\") |}", outside + "/proc/"},
      {"an include above the folder", "{| include(\"../secret.txt\") |}", outside, "/secret.txt"},
      {"an extend of an absolute path", "{| extend(\"/etc/passwd\") |}", outside + "/etc/passwd"},
      {"a link out of the folder", "{| include(\"secret.html\") |}", outside, "/secret.txt"},
      // Time.
      {"an endless loop", "{[ while true do end ]}", "ERR runtime error: ", time_limit},
      {"an endless finalizer", "{[ setmetatable({}, { __gc = function() while true do end end }) ]}ok",
       "ERR runtime error: ", "a metatable with a __gc field cannot be set in a template"},
      {"pattern backtracking", "{= string.find(string.rep('a', 5000), string.rep('a*', 20) .. 'b') =}",
       "ERR runtime error: ", time_limit},
      // A pattern error leaves the recursion's count where it was; a gmatch iterator keeps its matcher.
      {"gmatch called again after an error",
       "{[ local it = string.gmatch(string.rep('a', 1000000), string.rep('a?', 1000000)) pcall(it) pcall(it) ]}"
       "caught: {= select(2, pcall(it)) =}",
       "caught: ", ": pattern too complex"},
      {"a huge table.move", "{= table.move({}, 1, 1e18, 2) =}", "ERR runtime error: ", time_limit},
      // Calls that spend long in C, in loops: the hook counts each call as one instruction, so without a check
      // at every call a thousand instructions' worth of them would run past the deadline (minutes each).
      {"a loop of large chunk loads", "{[ local s = string.rep('a=1;', 3000000) for i = 1, 1e9 do load(s) end ]}",
       "ERR runtime error: ", time_limit},
      {"concats through a library __index",
       "{[ local t = setmetatable({}, { __index = rawlen })\n"
       "for i = 1, 1e9 do pcall(table.concat, t, '', 1, 1e18) end ]}",
       "ERR runtime error: ", time_limit},
      {"a loop of slow helper calls", "{[ for i = 1, 1e9 do slow() end ]}", "ERR runtime error: ", time_limit},
      // Memory.
      {"an unbounded table", "{[ local t, i = {}, 0 while true do i = i + 1 t[i] = i end ]}",
       "ERR memory error: not enough memory"},
      // Devices, FIFOs, large files.
      {"/dev/zero", "{| include(\"/dev/zero\") |}", outside + "/dev/zero"},
      {"/dev/zero through a link", "{| include(\"zero.html\") |}", outside + "/dev/zero"},
      {"a FIFO", "{| include(\"fifo.html\") |}", "ERR Io Error: not a regular file ", "/templates/fifo.html"},
      {"a file over 4 MiB", "{| include(\"big.html\") |}", "ERR Io Error: file is larger than 4194304 bytes ",
       "/templates/big.html"},
      // Code size, partials.
      {"includes doubling over 20 layers", "{| include(\"l0a.html\") |}",
       "ERR Compiled code too large: more than 16777216 bytes of Lua for `"},
      {"300 partials", three_hundred_partials(), three_hundred_results()},
  };

  struct Running {
    tarn::testing::TempDir dir;
    tarn::testing::Child child;
  };
  std::vector<std::unique_ptr<Running>> running;
  for (const auto& c : cases) {
    auto r = std::make_unique<Running>();
    lay_out(r->dir.path(), c);
    // Only the cases that show the time limit have it; the others get one that no machine reaches however
    // busy, so that the limit they show (the memory cap, say) is the one they meet.
    std::vector<std::pair<std::string, std::string>> env;
    if (c.also != time_limit) env.emplace_back(render_time_variable, std::to_string(no_deadline.count()));
    r->child = tarn::testing::start_child("HostileChild.RendersThePage", r->dir.path(), std::move(env));
    running.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Hostile& c = cases[i];
    SCOPED_TRACE(c.name);
    // The limit only guards against a hang: every render ends within its 3 s or at another limit.
    auto done = tarn::testing::finish_child(running[i]->child, std::chrono::seconds(120));
    EXPECT_FALSE(done.killed_at_limit);
    EXPECT_EQ(done.exit_code, 0) << done.output;
    std::size_t at = done.output.find("RESULT ");
    ASSERT_NE(at, std::string::npos) << done.output;
    std::string result = done.output.substr(at + 7, done.output.find('\n', at) - at - 7);
    EXPECT_TRUE(result.starts_with(c.expected)) << result.substr(0, 400);
    if (!c.also.empty()) {
      EXPECT_NE(result.find(c.also), std::string::npos) << result.substr(0, 400);
    }
    EXPECT_NE(done.output.find("ALIVE hello visitor\n"), std::string::npos) << done.output.substr(0, 400);
    // Nothing is written to the console directly (print goes to the log, which the child has not installed),
    // and no file's words appear.
    EXPECT_EQ(done.output.find("printed on the console"), std::string::npos);
    EXPECT_EQ(done.output.find("secret words"), std::string::npos);
    // 64 MiB for Lua and 16 MiB of code at most, under the sanitizers' overhead: far from what an unbounded
    // read or table would take.
    std::size_t peak_at = done.output.find("\nPEAK ");
    ASSERT_NE(peak_at, std::string::npos) << done.output;
    long peak_kib = std::strtol(done.output.c_str() + peak_at + 6, nullptr, 10);
    EXPECT_LT(peak_kib, 1024 * 1024);
    std::printf("  %-34s %7ld KiB peak  %s\n", c.name.c_str(), peak_kib, result.substr(0, 80).c_str());
  }
}

}  // namespace
}  // namespace tarn::quill
