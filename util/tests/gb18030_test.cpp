#include "util/text/gb18030.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarn::text {
namespace {

TEST(Gb18030, EncodesEveryCharacter) {
  struct Case {
    std::string_view utf8, gb;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"€", "\xA2\xE3"},                   // two bytes, moved in the 2005 mapping
      {"\u0080", "\x81\x30\x81\x30"},      // four bytes, the first of the BMP ranges
      {"\U0001F600", "\x94\x39\xFC\x36"},  // four bytes, beyond the BMP
      {"\xE4\xB8", "\x84\x31\xA4\x37"},    // a cut-off sequence is U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(gb18030_bytes(c.utf8), c.gb) << c.utf8;
}

TEST(Gb18030, OrdersByTheEncodedBytes) {
  // 中 (U+4E2D) comes before 安 (U+5B89) by code point, after it in GB18030 (D6D0 > B0B2).
  EXPECT_TRUE(gb18030_less("安", "中"));
  EXPECT_FALSE(gb18030_less("中", "安"));
  // Bytes compare unsigned: every Chinese name after every ASCII one.
  EXPECT_TRUE(gb18030_less("zzz", "啊"));
  // A proper prefix first; equal texts are not less.
  EXPECT_TRUE(gb18030_less("资源", "资源站"));
  EXPECT_FALSE(gb18030_less("资源站", "资源"));
  EXPECT_FALSE(gb18030_less("资源", "资源"));
  // Beyond the BMP: 0x94... sorts before 中 (0xD6...) although its code point is far larger.
  EXPECT_TRUE(gb18030_less("\U0001F600", "中"));

  // 阿 (B0A2) before 安 (B0B2); 中 (D6D0) after both.
  std::vector<std::string> names{"中国", "B站", "阿里", "安全", "a", "中"};
  std::ranges::stable_sort(names, gb18030_less);
  EXPECT_EQ(names, (std::vector<std::string>{"B站", "a", "阿里", "安全", "中", "中国"}));
}

}  // namespace
}  // namespace tarn::text
