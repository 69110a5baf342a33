#include "util/text/unicode.hpp"

#include <gtest/gtest.h>

namespace tarn::text {
namespace {

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\u3000标题\u3000", "标题"},          // ideographic space
      {"\r\n\t x \u00a0\u2028", "x"},        // no-break space, line separator
      {"\u200bx\u200b", "\u200bx\u200b"},    // zero-width space is not White_Space
      {"\u3000\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_EQ(trim_start(" a "), "a ");
  EXPECT_EQ(trim_end(" a "), " a");
}

TEST(Unicode, LowerCaseFollowsUnicodeRules) {
  EXPECT_EQ(to_lower("ABC def"), "abc def");
  EXPECT_EQ(to_lower("ÀÉÎ"), "àéî");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");   // final sigma
  EXPECT_EQ(to_lower("İ"), "i\u0307");    // full mapping, not locale-tailored
  EXPECT_EQ(to_lower("中文ＡＢ"), "中文ａｂ");
}

TEST(Unicode, Utf8ValidationAndCounts) {
  EXPECT_TRUE(is_valid_utf8("中文 abc \U0001F600"));
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80", "\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
  EXPECT_EQ(char_count("中文ab\U0001F600"), 5u);
}

TEST(Unicode, DebugEscapeCoversControlsAndCombiningMarks) {
  EXPECT_TRUE(needs_debug_escape(0x01));
  EXPECT_TRUE(needs_debug_escape(0x7F));
  EXPECT_TRUE(needs_debug_escape(0x0301));  // combining acute accent
  EXPECT_TRUE(needs_debug_escape(0x200B));  // format character
  EXPECT_FALSE(needs_debug_escape(U'中'));
  EXPECT_FALSE(needs_debug_escape(U'a'));
  EXPECT_FALSE(needs_debug_escape(U' '));
}

}  // namespace
}  // namespace tarn::text
