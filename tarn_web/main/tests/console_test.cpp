#include "tarn_web/main/console.hpp"

#include <gtest/gtest.h>

namespace tarn::web {
namespace {

TEST(StopCommand, TrimsUnicodeWhiteSpaceAndComparesExactly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tarn_web stop", true},
      {"  tarn_web stop  ", true},
      {"\ttarn_web stop\r", true},
      {"\u3000tarn_web stop\u3000", true},  // ideographic space
      {"\u00A0tarn_web stop\u2029", true},  // no-break space, paragraph separator
      {"tarn_web  stop", false},
      {"TARN_WEB STOP", false},
      {"tarn_web stop.", false},
      {"", false},
      {"tarn_web", false},
      {"\u200Btarn_web stop", false},  // zero-width space is not white space
      {"tarn_web stop\xFF", false},    // not valid text
      {"\xC0tarn_web stop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stop_command(c.first), c.second) << "[" << c.first << "]";
}

}  // namespace
}  // namespace tarn::web
