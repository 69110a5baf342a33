// The URL parser against a table of addresses with what Node's built-in URL, a WHATWG implementation, makes
// of each (web_url_cases.json, written once by web_url_cases.mjs), and the cases such a table cannot hold.
#include "tarn_lib/func/web_url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tarn_lib/db/json/value.hpp"

namespace tarn::lib {
namespace {

TEST(ParseWebUrl, AgreesWithTheWhatwgTable) {
  std::ifstream file(TARN_LIB_TEST_DATA "/func/tests/web_url_cases.json");
  std::stringstream text;
  text << file.rdbuf();
  auto table = json::parse(text.str());
  ASSERT_TRUE(table) << table.error().text();
  const auto* rows = table->get<json::Array>();
  ASSERT_TRUE(rows && rows->size() > 100);
  for (const json::Value& row : *rows) {
    const auto& pair = *row.get<json::Array>();
    const std::string& input = *pair[0].get<std::string>();
    auto url = parse_web_url(input);
    if (const auto* expected = pair[1].get<std::string>()) {
      ASSERT_TRUE(url) << json::to_text(pair[0]) << ": " << url.error().reason;
      EXPECT_EQ(url->href(), *expected) << json::to_text(pair[0]);
    } else {
      ASSERT_FALSE(url) << json::to_text(pair[0]) << " gave " << url->href();
      EXPECT_EQ(url.error().kind, WebUrlError::Kind::Invalid) << json::to_text(pair[0]);
      EXPECT_FALSE(url.error().reason.empty());
    }
  }
}

TEST(ParseWebUrl, LeavesOtherSchemesAlone) {
  for (std::string_view input : {"ftp://example.com/", "file:///etc/passwd", "localhost:8080/api.php", "foo:bar"}) {
    auto url = parse_web_url(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error().kind, WebUrlError::Kind::OtherScheme) << input;
  }
}

TEST(ParseWebUrl, ReadsIllFormedUtf8AsTheReplacementCharacter) {
  // A cut-off sequence and a stray continuation byte in the path; in the host they are refused.
  auto url = parse_web_url("http://example.com/\xE2\x85/\x80");
  ASSERT_TRUE(url) << url.error().reason;
  EXPECT_EQ(url->href(), "http://example.com/%EF%BF%BD/%EF%BF%BD");
  EXPECT_FALSE(parse_web_url("http://exa\xE2\x85mple.com/"));
  EXPECT_FALSE(parse_web_url("http://\xE2\x85"));
}

}  // namespace
}  // namespace tarn::lib
