#include "util/text/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

namespace tarn::text {
namespace {

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\u3000标题\u3000", "标题"},        // ideographic space
      {"\r\n\t x \u00a0\u2028", "x"},      // no-break space, line separator
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not White_Space
      {"\u3000\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_EQ(trim_start(" a "), "a ");
  EXPECT_EQ(trim_end(" a "), " a");
}

TEST(Unicode, LowerCaseFollowsUnicodeRules) {
  EXPECT_EQ(to_lower("ABC def"), "abc def");
  EXPECT_EQ(to_lower("ÀÉÎ"), "àéî");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // full mapping, not locale-tailored
  EXPECT_EQ(to_lower("中文ＡＢ"), "中文ａｂ");
}

TEST(Unicode, Utf8ValidationAndCounts) {
  EXPECT_TRUE(is_valid_utf8("中文 abc \U0001F600"));
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80", "\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
  EXPECT_EQ(char_count("中文ab\U0001F600"), 5u);
}

// The validation takes eight ASCII bytes at a time; every sequence of up to three bytes (and the four-byte
// ones around every lead byte's limits), after every count of ASCII bytes before it, must be judged as ICU
// judges it.
TEST(Unicode, Utf8ValidationAgreesWithIcuOnEverySequence) {
  auto icu_valid = [](std::string_view s) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(s.size());) {
      UChar32 c;
      U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
      if (c < 0) return false;
    }
    return true;
  };
  std::vector<std::string> sequences;
  for (int a = 0; a < 256; ++a) {
    sequences.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xE0 || a > 0xEF) continue;
      for (int c = 0x70; c < 0xD0; ++c)
        sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
    }
  }
  for (int a = 0xEF; a < 0x100; ++a)
    for (int b = 0x7F; b < 0xC1; ++b)
      for (int c : {0x7F, 0x80, 0xBF, 0xC0})
        for (int d : {0x7F, 0x80, 0xBF, 0xC0})
          sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
  for (const std::string& sequence : sequences) {
    for (std::size_t ascii : {0u, 1u, 7u, 8u, 9u}) {
      std::string text = std::string(ascii, 'a') + sequence + "bcdefghij";
      ASSERT_EQ(is_valid_utf8(text), icu_valid(text)) << testing::PrintToString(text);
    }
  }
}

// Bytes that are not UTF-8 reach these helpers from sign-up forms, site titles and search keywords: they
// must neither throw nor read past the text, and each bad sequence is one character that is no white space.
TEST(Unicode, HelpersTakeAnyBytes) {
  struct Case {
    std::string_view in, trimmed;
    std::size_t chars;
  } cases[] = {
      {" \xE2\x85", "\xE2\x85", 2},             // cut off inside a three-byte character
      {"\xE0\xA0", "\xE0\xA0", 1},              // cut off after a valid second byte
      {"\x80\x80\xA0", "\x80\x80\xA0", 3},      // stray continuation bytes, which once decoded as a blank
      {"\xE3\x80\x80\xE3\x80", "\xE3\x80", 2},  // U+3000 before a cut-off sequence
      {"\xC0\xA0 x \xED\xA0\x80", "\xC0\xA0 x \xED\xA0\x80", 8},  // an overlong blank, a surrogate
      {"\xF0\x9F\x98", "\xF0\x9F\x98", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(trim(c.in), c.trimmed);
    EXPECT_EQ(char_count(c.in), c.chars);
    EXPECT_TRUE(is_valid_utf8(to_lower(c.in)));
  }
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8("\xE2\x85", pos), U'\uFFFD');
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(decode_utf8("\xE2\x85", pos), U'\uFFFD') << "at the end";
  EXPECT_EQ(pos, 2u);
}

// Every text of up to two bytes, and of three bytes from the bytes that start, continue or end sequences,
// framed by white space: trimming gives a slice of the text, and decoding steps forward within it.
TEST(Unicode, NoByteSequenceReadsPastItsText) {
  auto check = [](const std::string& body) {
    for (const std::string& text : {body, " " + body, body + "\u3000", "\u3000" + body + " "}) {
      std::string_view view(text);
      for (auto trimmed : {trim(view), trim_start(view), trim_end(view)}) {
        ASSERT_GE(trimmed.data(), view.data()) << testing::PrintToString(text);
        ASSERT_LE(trimmed.data() + trimmed.size(), view.data() + view.size()) << testing::PrintToString(text);
      }
      std::size_t chars = 0;
      for (std::size_t pos = 0; pos < view.size(); ++chars) {
        std::size_t before = pos;
        decode_utf8(view, pos);
        ASSERT_GT(pos, before);
        ASSERT_LE(pos, view.size());
      }
      ASSERT_EQ(char_count(view), chars);
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  const unsigned char edges[] = {0x00, 0x20, 0x7F, 0x80, 0x85, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                 0xDF, 0xE0, 0xE2, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (auto a : edges)
    for (auto b : edges)
      for (auto c : edges) check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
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
