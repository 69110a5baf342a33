// The Lua helpers: their argument rules through the real engine, the URI split, the date text with its
// range and offsets (the zone set in a child process, the unknown zone through the injected offset),
// url_enc, js_str, and count_vod against a real video database.
#include "tarn_web/web/prelude/lua_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tarn_lib/db/vod/msg.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_web/web/prelude/tests/render_support.hpp"
#include "util/misc/record_id.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/reply.hpp"
#include "util/testing/allocation_limit.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

using testing::render_text;
using testing::text_or_error;

// Renders the expression through the real engine inside a one-line template. A failed render comes
// back as its error text, which the refused cases search.
std::string lua(const std::string& expr) { return text_or_error(render_text("{= tostring(" + expr + ") =}")); }

TEST(LuaHelpers, ArgumentRules) {
  // A fixed offset of eight hours east makes the date results independent of the machine's zone.
  set_utc_offset_source([] { return std::optional<std::int32_t>(8 * 3600); });
  // Seconds are truncated toward zero: 1.9 × 1000 = 1900 ms gives 1 s, and -1.9 ms gives 0 s.
  // Extra arguments are ignored. -2^63 is accepted but lies outside the date range, so it gives
  // "". Numbers passed to the string helpers are taken as their text.
  const std::pair<std::string, std::string> accepted[] = {
      {"to_datetime(1.9 * 1000)", "1970-01-01 08:00:01"},
      {"to_datetime(-1.9)", "1970-01-01 08:00:00"},
      {"to_datetime(0, 'extra', nil)", "1970-01-01 08:00:00"},
      {"to_datetime(-2^63)", ""},
      {"get_uri_path(12)", ""},
      {"get_uri_query('/a?' .. 1.5)", "1.5"},
      {"url_enc(7)", "7"},
      {"js_str(1)", "\"1\""},
  };
  for (const auto& [expr, result] : accepted) {
    EXPECT_EQ(lua(expr), result) << expr;
  }
  // to_datetime and count_vod take only numbers, so even the numeric string '12' is refused. 2^63
  // and NaN are refused too, unlike -2^63. js_str and get_uri_path refuse bytes that are not valid
  // UTF-8, here "\255" and the overlong "\192\128".
  const std::pair<std::string, std::string> refused[] = {
      {"to_datetime('12')", "to_datetime"},
      {"to_datetime(nil)", "to_datetime"},
      {"to_datetime()", "to_datetime"},
      {"to_datetime(true)", "to_datetime"},
      {"to_datetime({})", "to_datetime"},
      {"to_datetime(2^63)", "to_datetime"},
      {"to_datetime(0/0)", "to_datetime"},
      {"count_vod('5')", "count_vod"},
      {"get_uri_path(nil)", "get_uri_path"},
      {"get_uri_query(false)", "get_uri_query"},
      {"url_enc({})", "url_enc"},
      {"js_str('\\255')", "js_str"},
      {"get_uri_path('\\192\\128')", "get_uri_path"},
  };
  for (const auto& [expr, name] : refused) {
    std::string got = lua(expr);
    // A refusal shows up as a Quill runtime error that carries Lua's bad-argument message for the
    // first argument.
    EXPECT_NE(got.find("Quill Error: runtime error: "), std::string::npos) << expr << ": " << got;
    EXPECT_NE(got.find("bad argument #1 to '" + name + "'"), std::string::npos) << expr << ": " << got;
  }
  // The source is reset to nullptr so the injected offset does not reach later tests.
  set_utc_offset_source(nullptr);
}

TEST(LuaHelpers, UriPathAndQuery) {
  struct Case {
    std::string text, path, query;
  };
  const Case cases[] = {
      {"/admin/vod/?kw=a&o=20", "/admin/vod/", "kw=a&o=20"},
      {"/my/", "/my/", ""},
      {"/search?", "/search", ""},
      {"", "", ""},
      {"/a b?x=1", "/a b", "x=1"},
      {"/a b", "", ""},
      {"http://example.com", "/", ""},
      {"https://example.com/x/y?z=%20", "/x/y", "z=%20"},
      {"example.com:8080", "", ""},
      {"http://127.0.0.1.nip.io:45111/x?y=1", "/x", "y=1"},
      {"http://1.2.3.4a", "/", ""},
      {"1.2.3.4.com:8080", "", ""},
      {"/%E4%B8%AD?kw=%E4%B8%AD", "/%E4%B8%AD", "kw=%E4%B8%AD"},
      {"/中文?x", "/中文", "x"},
      {"/x?a?b", "/x", "a?b"},
      {"http://h/" + std::string(65525, 'a'), "/" + std::string(65525, 'a'), ""},
      {"http://h/" + std::string(65526, 'a'), "", ""},
  };
  for (const auto& c : cases) {
    // substr keeps the failure messages short for the long inputs.
    EXPECT_EQ(get_uri_path(c.text), c.path) << c.text.substr(0, 40);
    EXPECT_EQ(get_uri_query(c.text), c.query) << c.text.substr(0, 40);
  }
}

TEST(LuaHelpers, DateTextRangeAndOffset) {
  constexpr std::int32_t east8 = 8 * 3600;
  struct Case {
    std::int64_t millis;
    std::optional<std::int32_t> offset;
    std::string text;
  };
  // 253,402,300,799,999 ms is the last millisecond of year 9999 and -377,705,116,800,000 ms the
  // first of year -9999. One step past either bound, or an offset that moves local time past it,
  // gives "". No offset means eight hours east, and -1500 ms truncates to -1 s, giving 23:59:59.
  const Case cases[] = {
      {0, east8, "1970-01-01 08:00:00"},
      {0, std::nullopt, "1970-01-01 08:00:00"},
      {-1, 0, "1970-01-01 00:00:00"},
      {-1000, 0, "1969-12-31 23:59:59"},
      {-1500, 0, "1969-12-31 23:59:59"},
      {1'700'000'000'123, 0, "2023-11-14 22:13:20"},
      {1'700'000'000'123, -5 * 3600, "2023-11-14 17:13:20"},
      {253'402'300'799'999, 0, "9999-12-31 23:59:59"},
      {253'402'300'800'000, 0, ""},
      {253'402'300'799'000, 3600, ""},
      {-377'705'116'800'000, 0, "-9999-01-01 00:00:00"},
      {-377'705'116'801'000, 0, ""},
      {-377'705'116'800'000, -3600, ""},
      {-62'135'596'800'000, 0, "0001-01-01 00:00:00"},
      {-62'167'219'200'000, 0, "0000-01-01 00:00:00"},
      {-62'198'755'200'000, 0, "-0001-01-01 00:00:00"},
      {-61'998'000'000'000, 0, "0005-05-12 13:20:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_datetime(c.millis, c.offset), c.text) << c.millis;
  }
}

TEST(LuaHelpers, UnknownZoneGivesEast8) {
  // An empty optional, meaning the zone is unknown, still gives eight hours east. An offset of
  // three hours west moves the epoch to the evening before.
  set_utc_offset_source([] { return std::optional<std::int32_t>(); });
  EXPECT_EQ(lua("to_datetime(0)"), "1970-01-01 08:00:00");
  set_utc_offset_source([] { return std::optional<std::int32_t>(-3 * 3600); });
  EXPECT_EQ(lua("to_datetime(0)"), "1969-12-31 21:00:00");
  set_utc_offset_source(nullptr);
}

// The offset comes from the time-zone setting the process runs under.
TEST(LuaHelpersZoneChild, OffsetOfTheZone) {
  // This test runs only as a child of the test below: TZ sets the zone and EXPECTED carries the
  // text to compare with.
  if (!tarn::testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  EXPECT_EQ(lua("to_datetime(0)"), std::getenv("EXPECTED"));
  // The child is ended through end_child instead of returning to the test runner.
  testing::end_child();
}

TEST(LuaHelpers, OffsetOfTheZone) {
  // In POSIX TZ text the sign is reversed. "CST-8" is eight hours east, and "XYZ+5:30" is five and
  // a half hours west, so the epoch reads 18:30 on the day before.
  const std::pair<std::string, std::string> zones[] = {
      {"CST-8", "1970-01-01 08:00:00"},
      {"UTC0", "1970-01-01 00:00:00"},
      {"XYZ+5:30", "1969-12-31 18:30:00"},
  };
  for (const auto& [zone, expected] : zones) {
    tarn::testing::TempDir dir;
    // The zone comes from the process environment, so each zone needs its own child process and
    // temporary folder.
    auto done = tarn::testing::run_child("LuaHelpersZoneChild.OffsetOfTheZone", dir.path(),
                                         {{"TZ", zone}, {"EXPECTED", expected}});
    EXPECT_EQ(done.exit_code, 0) << zone << "\n" << done.output;
  }
}

TEST(LuaHelpers, UrlEncodingKeepsOnlyUnreservedBytes) {
  // Only ASCII letters, digits and "-._~" are kept. Every other byte becomes "%" and two
  // upper-case hex digits, so the three UTF-8 bytes of "中" give three escapes.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d/e?f#g+h%", "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25"},
      {"中", "%E4%B8%AD"},
      {"\"'<>\n", "%22%27%3C%3E%0A"},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(url_enc(text), encoded) << text;
  }
  EXPECT_EQ(lua("url_enc('a&b')"), "a%26b");
}

TEST(LuaHelpers, ScriptStringLiteralCannotBeEnded) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"中文 text", R"("中文 text")"},
      {R"(a"b'c\d)", R"("a\"b\'c\\d")"},
      {"</script><!--", R"("\u003C/script\u003E\u003C!--")"},
      {"a&amp;", R"("a\u0026amp;")"},
      {"\n\r\t\x01\x1f\x7f", R"("\n\r\t\u0001\u001F\u007F")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9|\xe2\x80\xaa", "\"\\u2028|\\u2029|\xe2\x80\xaa\""},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(js_str(text), literal) << text;
  }
  EXPECT_EQ(lua("js_str('</script>')"), R"("\u003C/script\u003E")");
}

// What url_enc and js_str give a template is built in the render's Lua state, under its memory cap: built
// beside it, js_str's six bytes per byte would take six times the cap. With every allocation of 1 MiB or
// more outside Lua failing, outputs of a few MiB from small inputs still come out.
TEST(LuaHelpers, TemplateOutputIsBuiltInsideTheRenderMemory) {
  // While limit lives, every allocation of 1 MiB or more outside Lua fails.
  tarn::testing::AllocationLimit limit(std::size_t{1} << 20);
  EXPECT_EQ(lua("#js_str(string.rep('<', 300000))"), "1800002");
  EXPECT_EQ(lua("#url_enc(string.rep('<', 400000))"), "1200000");
}

lib::Detail record_updated(std::int64_t updated) {
  lib::Detail detail;
  // The id is made from the updated time, and created equals updated.
  detail.id = new_record_id(updated);
  detail.created = updated;
  detail.updated = updated;
  detail.title = "t" + std::to_string(updated);
  return detail;
}

TEST(LuaHelpersCountChild, CountsLiveRecordsOfTheWindow) {
  // This test runs only as a child of the test below, which gives it a temporary folder for the
  // video database.
  if (!tarn::testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  std::int64_t now = now_millis();
  // Three records, updated 1 second, 1 minute and 3 days before now.
  for (std::int64_t updated : {now - 1000, now - 60'000, now - 3 * 86'400'000}) {
    auto reply = make_reply<lib::LibResult<lib::Detail>>();
    auto stored = lib::request_vod_detail(lib::VodMsg::Insert{record_updated(updated), std::move(reply.first)},
                                          lib::vod_db(), std::move(reply.second));
    ASSERT_TRUE(stored.has_value()) << stored.error().text();
  }
  // A one-day window (86,400,000 ms) counts the two recent records. A zero or negative window
  // counts all three, and a fraction of a millisecond does not change the count.
  EXPECT_EQ(lua("count_vod(86400000)"), "2");
  EXPECT_EQ(lua("count_vod(0)"), "3");
  EXPECT_EQ(lua("count_vod(-5)"), "3");
  EXPECT_EQ(lua("count_vod(86400000.7)"), "2");
  testing::end_child();
}

TEST(LuaHelpers, CountsLiveRecordsOfTheWindow) {
  tarn::testing::TempDir dir;
  // A separate process keeps the inserted records and the opened database out of this one.
  auto done = tarn::testing::run_child("LuaHelpersCountChild.CountsLiveRecordsOfTheWindow", dir.path());
  EXPECT_EQ(done.exit_code, 0) << done.output;
}

}  // namespace
}  // namespace tarn::web
