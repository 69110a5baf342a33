/*
 * Checks z85_encode on fixed vectors: each whole four-byte group gives five characters, and a
 * short last group of n bytes gives one "#" per missing byte followed by its value in n + 1
 * base-85 digits, so a lone 0xFF group gives "###30".
 */
#include "util/misc/z85.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tarn {
namespace {

TEST(Z85, EncodesWholeGroupsAndMarksShortLastGroup) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string_view out;
  } cases[] = {
      {{}, ""},
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},  // the ZeroMQ reference vector
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{0x00, 0x00, 0x00, 0x00}, "00000"},
      {{0x00}, "###00"},
      {{0x01}, "###01"},
      {{0x01, 0x00}, "##031"},        // 256 = 3 * 85 + 1
      {{0xFF, 0xFF, 0xFF}, "#rr90"},  // 16777215 = 27, 27, 9, 0 in base 85
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0###30"},
  };
  for (const auto& c : cases) EXPECT_EQ(z85_encode(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace tarn
