// the sandbox of a render's Lua state: the library it offers, its time bound and its memory cap.
#include "test_util.hpp"

#include "quill/func/rt/sandbox.hpp"

#include "util/testing/log_capture.hpp"
#include "util/testing/subprocess.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace tarn::quill {
namespace {

using testing::TempDirTest;

class Sandbox : public TempDirTest {
 protected:
  // Renders `text` in a fresh runtime with `limits`; "ERR " and the error's text on failure.
  std::string render(const std::string& text, RenderLimits limits = RenderLimits::defaults()) {
    auto rt = TemplateRuntime::create(limits);
    if (!rt) return "ERR " + rt.error().text();
    auto compiled = compile_template(*rt, TemplateSource::anonymous(text));
    if (!compiled) return "ERR " + compiled.error().text();
    auto html = rt->render(*compiled, Value::object());
    if (!html) return "ERR " + html.error().text();
    return *html;
  }
};

RenderLimits with_time(std::chrono::milliseconds time) {
  RenderLimits limits;
  limits.time = time;
  return limits;
}

TEST_F(Sandbox, TheDefaultsAndTheMemorySetting) {
  EXPECT_EQ(RenderLimits::defaults().time, std::chrono::milliseconds(3000));
  EXPECT_EQ(RenderLimits::defaults().code_bytes, std::size_t{16} << 20);
  EXPECT_EQ(RenderLimits::defaults().memory_bytes, std::size_t{64} << 20);  // the tests run without the setting
  EXPECT_EQ(parse_memory_mib("64"), std::size_t{64} << 20);
  EXPECT_EQ(parse_memory_mib("1"), std::size_t{1} << 20);
  EXPECT_EQ(parse_memory_mib("4096"), std::size_t{4096} << 20);
  for (const char* bad : {"", "0", "4097", "-1", "64MiB", " 64", "1e3", "99999999999999999999"}) {
    EXPECT_EQ(parse_memory_mib(bad), std::nullopt) << bad;
  }
  auto rt = TemplateRuntime::create();
  ASSERT_TRUE(rt.has_value());
  EXPECT_EQ(rt->limits(), RenderLimits::defaults());
}

struct Case {
  std::string name;
  std::string text;
  std::string expected;  // the page, or the start of "ERR " + the error's text
};

TEST_F(Sandbox, WhatReachesTheDiskTheConsoleOrTheVirtualMachineIsGone) {
  const std::vector<Case> cases = {
      {"dofile", "{= dofile('/etc/passwd') =}", "ERR runtime error: quill/func/rt/runtime.cpp:"},
      {"dofile is nil", "{= type(dofile) =} {= type(loadfile) =} {= type(string.dump) =} {= type(('').dump) =}",
       "nil nil nil nil"},
      {"a dumped function", "{= load(string.dump(function() return 'x' end))() =}", "ERR runtime error: "},
      {"a binary chunk", "{[ local f, e = load('\\27Lua\\84\\0') ]}{= tostring(f) =}|{= e =}",
       "nil|attempt to load a binary chunk (mode is 't')"},
      {"a binary chunk asked for", "{[ local f, e = load('\\27Lua', 'c', 'b') ]}{= e =}",
       "attempt to load a binary chunk (mode is 't')"},
      {"a binary chunk from a reader",
       "{[ local n = 0 local f, e = load(function() n = n + 1 if n == 1 then return '\\27' end end) ]}{= e =}",
       "attempt to load a binary chunk (mode is 't')"},
      {"text chunks load", "{= load('return 1 + 1')() =} {= load('return ...', 'c', 'b')(5) =}", "2 5"},
      {"the environment argument",
       "{= load('return x', 'c', 't', { x = 'env' })() =} {= tostring(pcall(load('return x', 'c', 't', nil))) =}",
       "env false"},
      {"the chunk name", "{[ local f, e = load('x x', 'named') ]}{= e =}",
       "[string \"named\"]:1: syntax error near 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = render(c.text);
    EXPECT_TRUE(out.starts_with(c.expected)) << out;
  }
  // Calling what is gone names it.
  EXPECT_NE(render("{= dofile('/x/secret.lua') =}").find("attempt to call a nil value (global 'dofile')"),
            std::string::npos);
  EXPECT_NE(render("{= loadfile() =}").find("attempt to call a nil value (global 'loadfile')"), std::string::npos);
  EXPECT_NE(render("{= string.dump(print) =}").find("attempt to call a nil value (field 'dump')"), std::string::npos);
}

TEST_F(Sandbox, PrintWritesOneDebugLineToTheLog) {
  tarn::testing::LogCapture log("quill=debug");
  EXPECT_EQ(render("a{[ print('x', 1, nil, true, setmetatable({}, { __tostring = function() return 'T' end })) ]}b"),
            "ab");
  EXPECT_EQ(render("{[ print() ]}"), "");
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].level, log::Level::Debug);
  EXPECT_EQ(log.lines()[0].message, "x\t1\tnil\ttrue\tT");
  EXPECT_EQ(log.lines()[1].message, "");
  // print converts as tostring does, errors included.
  std::string out = render("{[ print(setmetatable({}, { __tostring = function() return {} end })) ]}");
  EXPECT_NE(out.find("'__tostring' must return a string"), std::string::npos) << out;
}

TEST_F(Sandbox, NoFinalizers) {
  const std::vector<Case> cases = {
      {"a looping finalizer", "{[ setmetatable({}, { __gc = function() while true do end end }) ]}ok",
       "ERR runtime error: quill/func/rt/runtime.cpp:"},
      {"any __gc field", "{[ setmetatable({}, { __gc = false }) ]}ok", "ERR runtime error: "},
      {"through the metatable of ctx",
       "{[ getmetatable(ctx).__gc = function() while true do end end local t = ctx + {} ]}ok", "ERR runtime error: "},
      {"a metatable without __gc", "{= setmetatable({}, { __index = { a = 'A' } }).a =}", "A"},
      {"__gc added after setmetatable is no finalizer", "{[ local mt = {} setmetatable({}, mt) mt.__gc = 1 ]}ok", "ok"},
      {"the library's own checks", "{= select(2, pcall(setmetatable, 1, {})) =}",
       "bad argument #1 to 'setmetatable' (table expected, got number)"},
      {"a protected metatable", "{= select(2, pcall(setmetatable, setmetatable({}, { __metatable = 1 }), {})) =}",
       "cannot change a protected metatable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = render(c.text);
    EXPECT_TRUE(out.starts_with(c.expected)) << out;
    if (c.expected.starts_with("ERR")) {
      EXPECT_NE(out.find("a metatable with a __gc field cannot be set in a template"), std::string::npos) << out;
    }
  }
}

TEST_F(Sandbox, EveryLoopStopsAtTheDeadline) {
  // Each runs for ever (or for hours) without the deadline, most of them inside C.
  const std::vector<Case> cases = {
      {"a Lua loop", "{[ while true do end ]}", ""},
      {"a loop that catches the error", "{[ while true do pcall(function() while true do end end) end ]}", ""},
      {"a message handler that loops",
       "{[ while true do xpcall(function() while true do end end, function() while true do end end) end ]}", ""},
      {"a message handler that loops on another error", "{[ xpcall(error, function() while true do end end) ]}", ""},
      {"a loop in __close",
       "{[ do local x <close> = setmetatable({}, { __close = function() while true do end end }) end ]}", ""},
      {"pattern backtracking", "{= string.find(string.rep('a', 5000), string.rep('a*', 20) .. 'b') =}", ""},
      {"backtracking in match", "{= ('a'):rep(3000):match(('a-'):rep(12) .. 'b') =}", ""},
      {"backtracking in gmatch", "{[ for m in ('a'):rep(3000):gmatch(('a*'):rep(12) .. 'b') do end ]}", ""},
      {"backtracking in gsub", "{= ('a'):rep(3000):gsub(('a?'):rep(40) .. ('a'):rep(40) .. 'b', '') =}", ""},
      {"%b over a long text", "{= ('('):rep(200000):gsub('%b()', '') =}", ""},
      {"table.move of a huge range", "{= table.move({}, 1, 1e18, 2) =}", ""},
      {"table.insert under a huge __len",
       "{[ table.insert(setmetatable({}, { __len = function() return 1e18 end }), 1, 'x') ]}", ""},
      {"table.remove under a huge __len",
       "{[ table.remove(setmetatable({}, { __len = function() return 1e18 end }), 1) ]}", ""},
      {"table.sort of values made in C",
       "{[ table.sort(setmetatable({}, { __len = function() return 2^31 - 2 end, __index = type, __newindex = rawequal "
       "})) ]}",
       ""},
      {"table.sort with a C comparator",
       "{[ table.sort(setmetatable({}, { __len = function() return 2^31 - 2 end, __index = type, __newindex = rawequal "
       "}), rawequal) ]}",
       ""},
  };
  RenderLimits limits = with_time(std::chrono::milliseconds(200));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = render(c.text, limits);
    EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
    EXPECT_NE(out.find("the render ran past its time limit of 200 ms"), std::string::npos) << out;
  }
}

// The deadline counts from the runtime's creation, so a render can start past it (on a busy machine, or
// long after its runtime was made). It then fails at once, whatever it would run: the timer, armed for a
// time gone by, fires at once, and its signal must not come before the watch it is for.
TEST_F(Sandbox, ARenderThatStartsPastItsDeadlineFailsAtOnce) {
  const std::vector<std::string> texts = {
      "text only",
      "{[ local n = 0 for i = 1, 1e6 do n = n + i end ]}{= n =}",
      "{= ('a'):rep(20):match(('a-'):rep(10) .. 'b') =}",
      "{= string.rep('x', 3) =}",
      // These two run for ever (or for hours) without the deadline.
      "{[ while true do end ]}",
      "{= ('a'):rep(3000):match(('a-'):rep(12) .. 'b') =}",
  };
  // A deadline of no time has passed by the time any render starts.
  RenderLimits limits = with_time(std::chrono::milliseconds(0));
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    std::string out = render(text, limits);
    EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
    EXPECT_NE(out.find("the render ran past its time limit of 0 ms"), std::string::npos) << out;
  }
}

// A pattern error is raised from inside the matcher's recursion, and a gmatch iterator keeps its matcher
// between calls: were the depth count not set anew, each failed call would spend some of the next call's
// allowance, until "pattern too complex" came early or, the count spent, never came and the recursion ran
// off the stack.
TEST_F(Sandbox, EveryPatternCallStartsWithItsWholeDepthAfterAnError) {
  struct ErrorCase {
    std::string name;
    std::string pattern;  // a Lua expression; every one fails past 50 levels of recursion
    std::string error;
  };
  const std::string deep = "('a?'):rep(50) .. ";
  const std::vector<ErrorCase> errors = {
      {"too deep", "('a?'):rep(300)", "pattern too complex"},
      {"ends with %", deep + "'%'", "malformed pattern (ends with '%')"},
      {"missing ]", deep + "'[a'", "malformed pattern (missing ']')"},
      {"%b without arguments", deep + "'%b'", "malformed pattern (missing arguments to '%b')"},
      {"%f without [", deep + "'%fa'", "missing '[' after '%f' in pattern"},
      {"an invalid capture index", deep + "'%1'", "invalid capture index %1"},
      {"an invalid pattern capture", deep + "')'", "invalid pattern capture"},
      {"too many captures", deep + "('('):rep(33)", "too many captures"},
  };
  struct Entry {
    std::string name;
    std::string call;  // a function of no arguments that calls into the matcher with subject s, pattern p
  };
  const std::vector<Entry> entries = {
      {"find", "function() return string.find(s, p) end"},
      {"match", "function() return string.match(s, p) end"},
      {"gmatch, the same iterator each time", "string.gmatch(s, p)"},
      {"gsub", "function() return string.gsub(s, p, 'x') end"},
      {"gsub with a function", "function() return string.gsub(s, p, tostring) end"},
  };
  for (const auto& entry : entries) {
    for (const auto& error : errors) {
      SCOPED_TRACE(entry.name + ", " + error.name);
      // The same call three hundred times: each must fail as the first did.
      std::string text = "{[ local s, p = ('a'):rep(400), " + error.pattern + " local f = " + entry.call +
                         " local first = select(2, pcall(f)) local same = 0\n"
                         "for i = 1, 300 do\n"
                         "  local ok, e = pcall(f) if not ok and e == first then same = same + 1 end\n"
                         "end"
                         " ]}{= same =}|{= first =}";
      // Raised in a function called from Lua the error names the caller's position; gmatch's iterator is
      // called by pcall itself, so there is none.
      std::string out = render(text);
      EXPECT_TRUE(out == "300|" + error.error || (out.starts_with("300|") && out.ends_with(": " + error.error))) << out;
    }
  }
  // The one the render's step budget ends: the budget is the render's, so nothing after it runs.
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name + ", out of time");
    std::string text =
        "{[ local s, p = ('a'):rep(5000), ('a*'):rep(20) .. 'b' local f = " + entry.call + " pcall(f) pcall(f) ]}done";
    std::string out = render(text, with_time(std::chrono::milliseconds(100)));
    EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
    EXPECT_NE(out.find("the render ran past its time limit of 100 ms"), std::string::npos) << out;
  }
}

// A thread's timer watches the deadline; where none can be had (here: no signal may be queued, so the
// kernel refuses the timer), the instruction-count hook keeps the same deadline.
TEST(SandboxChild, WithoutATimerTheCountHookKeepsTheDeadline) {
  if (!tarn::testing::in_child()) GTEST_SKIP() << "run by SandboxProcess.WithoutATimerTheCountHookKeepsTheDeadline";
  rlimit none{0, 0};
  if (::setrlimit(RLIMIT_SIGPENDING, &none) != 0) std::_Exit(3);
  timer_t probe{};
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMIN;
  if (::timer_create(CLOCK_MONOTONIC, &event, &probe) == 0) std::_Exit(4);  // the seam did not hold
  for (const char* text : {"{[ while true do end ]}", "{= ('a'):rep(3000):match(('a-'):rep(12) .. 'b') =}"}) {
    RenderLimits limits;
    limits.time = std::chrono::milliseconds(200);
    auto rt = TemplateRuntime::create(limits);
    auto compiled = compile_template(*rt, TemplateSource::anonymous(std::string(text)));
    auto html = rt->render(*compiled, Value::object());
    if (html || html.error().text().find("the render ran past its time limit of 200 ms") == std::string::npos) {
      std::_Exit(5);
    }
  }
  std::puts("child done");
  std::fflush(stdout);
  std::_Exit(0);
}

TEST(SandboxProcess, WithoutATimerTheCountHookKeepsTheDeadline) {
  tarn::testing::TempDir dir;
  auto done = tarn::testing::run_child("SandboxChild.WithoutATimerTheCountHookKeepsTheDeadline", dir.path());
  EXPECT_EQ(done.exit_code, 0) << done.output;
  EXPECT_NE(done.output.find("child done"), std::string::npos) << done.output;
}

// The timer belongs to the thread that renders: renders on several threads at once each stop at their own
// deadline, and a render that keeps its time is untouched by the others' timers.
TEST_F(Sandbox, EachThreadWatchesItsOwnDeadline) {
  std::vector<std::string> outs(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        if (i % 2 == 0) {
          outs[i] += render("{[ while true do end ]}", with_time(std::chrono::milliseconds(50 + 30 * i))) + "\n";
        } else {
          outs[i] += render("{[ local n = 0 for k = 1, 1000 do n = n + k end ]}{= n =}") + "\n";
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < outs.size(); ++i) {
    if (i % 2 == 0) {
      std::string limit = fmt::format("the render ran past its time limit of {} ms", 50 + 30 * i);
      std::size_t seen = 0;
      for (std::size_t at = 0; (at = outs[i].find(limit, at)) != std::string::npos; at += limit.size()) ++seen;
      EXPECT_EQ(seen, 3u) << outs[i];
    } else {
      EXPECT_EQ(outs[i], "500500\n500500\n500500\n");
    }
  }
}

// Brings the render's deadline to now and signals the thread as the deadline's timer does: the deadline passes
// on the line that calls it, however long the runtime took to get there (it counts from the runtime's making).
int pass_the_deadline(lua_State* L) {
  detail::sandbox_of(L).deadline = std::chrono::steady_clock::now();
  ::raise(SIGRTMIN);  // where no timer could be had, the clock is read every thousand instructions instead
  return 0;
}

TEST_F(Sandbox, TheTimeLimitErrorNamesWhereTheRenderWas) {
  auto rt = TemplateRuntime::create(with_time(std::chrono::minutes(10)));
  ASSERT_TRUE(rt.has_value()) << rt.error().text();
  ASSERT_TRUE(rt->register_function("pass_the_deadline", &pass_the_deadline).has_value());
  auto compiled = compile_template(*rt, TemplateSource::anonymous("\n\n{[ pass_the_deadline() while true do end ]}"));
  ASSERT_TRUE(compiled.has_value()) << compiled.error().text();
  auto html = rt->render(*compiled, Value::object());
  ASSERT_FALSE(html.has_value()) << *html;
  std::string out = html.error().text();
  // The chunk's line 8: the header's three lines, then the text "\n\n" as a long string over four lines.
  EXPECT_TRUE(out.starts_with("runtime error: quill/func/rt/runtime.cpp:")) << out;
  EXPECT_NE(out.find(":8: the render ran past its time limit of 600000 ms\nstack traceback:\n"), std::string::npos)
      << out;
}

TEST_F(Sandbox, AnEmptyRepetitionReturnsAtOnce) {
  EXPECT_EQ(
      render("[{= string.rep('', 1e18) =}{= ('').rep('', 1e18, '') =}]", with_time(std::chrono::milliseconds(200))),
      "[]");
  EXPECT_EQ(render("{= ('ab'):rep(3, ',') =}{= ('x'):rep(0) =}{= ('x'):rep(-1) =}"), "ab,ab,ab");
  EXPECT_TRUE(render("{= ('x'):rep(1e9) =}").starts_with("ERR memory error: not enough memory"));
}

TEST_F(Sandbox, AnUnboundedTableHitsTheMemoryCap) {
  // A time limit no machine reaches before the cap, however busy.
  RenderLimits no_deadline = with_time(std::chrono::minutes(10));
  EXPECT_EQ(render("{[ local t, i = {}, 0 while true do i = i + 1 t[i] = i end ]}", no_deadline),
            "ERR memory error: not enough memory");
  EXPECT_EQ(render("{[ local s = 'x' while true do s = s .. s end ]}", no_deadline),
            "ERR memory error: not enough memory");
  RenderLimits small;
  small.memory_bytes = std::size_t{1} << 20;
  EXPECT_EQ(render("{= #('x'):rep(2000000) =}", small), "ERR memory error: not enough memory");
  EXPECT_EQ(render("{= #('x'):rep(2000000) =}"), "2000000");
}

TEST_F(Sandbox, ARenderWithinItsLimitsIsUntouched) {
  // Sorting, moving and matching as templates do.
  EXPECT_EQ(render("{[ local t = { 3, 1, 2 } table.sort(t) ]}{= table.concat(t, ',') =}"
                   "{[ table.sort(t, function(a, b) return a > b end) ]}|{= table.concat(t, ',') =}"
                   "{[ table.insert(t, 1, 9) table.remove(t) ]}|{= table.concat(table.move(t, 1, 3, 2), ',') =}"
                   "|{= ('k=v; a=b'):gsub('(%w+)=(%w+)', '%2=%1') =}|{= ('x-y'):find('-', 1, true) =}"),
            "1,2,3|3,2,1|9,9,3,2|v=k; b=a|2");
}

}  // namespace
}  // namespace tarn::quill
