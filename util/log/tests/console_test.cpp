/*
 * Checks format_console_line, which turns a level, a message, a Unix time in seconds and a colour
 * flag into one line "[<UTC time> <level> tarn_web] <message>" ending in a newline. The level is
 * padded to five characters, and with colour on only that padded word is wrapped in escape
 * sequences, so the other columns keep their place in both forms.
 */
#include "util/log/console.hpp"

#include <gtest/gtest.h>

namespace tarn::log {
namespace {

constexpr std::int64_t may_first_8am = 1714550400;  // 2024-05-01T08:00:00Z

TEST(ConsoleLine, PlainLinePadsTheLevelToFive) {
  // Each row pairs a level with its whole expected line; WARN and INFO get trailing blanks so that
  // the name after the level starts at the same column for all five.
  const std::pair<Level, std::string_view> cases[] = {
      {Level::Error, "[2024-05-01T08:00:00Z ERROR tarn_web] boom\n"},
      {Level::Warn, "[2024-05-01T08:00:00Z WARN  tarn_web] boom\n"},
      {Level::Info, "[2024-05-01T08:00:00Z INFO  tarn_web] boom\n"},
      {Level::Debug, "[2024-05-01T08:00:00Z DEBUG tarn_web] boom\n"},
      {Level::Trace, "[2024-05-01T08:00:00Z TRACE tarn_web] boom\n"},
  };
  for (const auto& [level, expected] : cases) {
    EXPECT_EQ(format_console_line(level, "boom", may_first_8am, false), expected);
  }
}

TEST(ConsoleLine, ColoursWrapThePaddedLevelOnly) {
  // The padding blank sits inside the escape codes, as in "WARN ", so the visible level column
  // stays five characters wide when coloured.
  const std::pair<Level, std::string_view> cases[] = {
      {Level::Error, "\x1b[1;31mERROR\x1b[0m"}, {Level::Warn, "\x1b[33mWARN \x1b[0m"},
      {Level::Info, "\x1b[32mINFO \x1b[0m"},    {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {Level::Trace, "\x1b[36mTRACE\x1b[0m"},
  };
  for (const auto& [level, coloured] : cases) {
    EXPECT_EQ(format_console_line(level, "m", may_first_8am, true),
              "[2024-05-01T08:00:00Z " + std::string(coloured) + " tarn_web] m\n");
  }
}

// Time 0 prints as the start of the epoch, so the timestamp is the given seconds shown in UTC.
TEST(ConsoleLine, KeepsTheMessageAsGiven) {
  // A message with its own line breaks or UTF-8 is written unchanged; the target never appears.
  EXPECT_EQ(format_console_line(Level::Info, "第一行\nsecond {}", 0, false),
            "[1970-01-01T00:00:00Z INFO  tarn_web] 第一行\nsecond {}\n");
}

}  // namespace
}  // namespace tarn::log
