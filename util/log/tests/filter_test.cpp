#include "util/log/filter.hpp"

#include <gtest/gtest.h>

namespace tarn::log {
namespace {

struct Case {
  std::string_view directives;
  Level level;
  std::string_view target;
  bool passes;
};

TEST(Filter, DecidesByTheLongestMatchingPrefix) {
  const Case cases[] = {
      // The default: every level of the system's own targets, nothing of other code.
      {"tarn", Level::Trace, "tarn_lib::func::crawl", true},
      {"tarn", Level::Error, "hyper::client", false},
      // A bare level covers every target.
      {"warn", Level::Warn, "hyper::client", true},
      {"warn", Level::Error, "tarn_web", true},
      {"warn", Level::Info, "tarn_web", false},
      {"tarn=info", Level::Info, "tarn_web::main", true},
      {"tarn=info", Level::Debug, "tarn_web::main", false},
      {"tarn=info", Level::Trace, "tarn_lib::db", false},
      // The longer prefix wins whichever order they come in.
      {"tarn=warn,tarn_lib::db=trace", Level::Trace, "tarn_lib::db::rsrc", true},
      {"tarn_lib::db=trace,tarn=warn", Level::Trace, "tarn_lib::db::rsrc", true},
      {"tarn_lib::db=trace,tarn=warn", Level::Info, "tarn_lib::func", false},
      {"tarn_lib=off,warn", Level::Error, "tarn_lib::db", false},
      {"tarn_lib=off,warn", Level::Error, "tarn_web", true},
      // A named prefix beats the bare level even when the bare level is more verbose.
      {"trace,tarn=error", Level::Warn, "tarn_web", false},
      {"trace,tarn=error", Level::Warn, "other", true},
      // Level names in any case, blanks around directives, empty directives skipped.
      {" tarn = DEBUG ,, ", Level::Debug, "tarn_web", true},
      {"Off", Level::Error, "tarn_web", false},
      // "prefix=" lets every level through.
      {"tarn=", Level::Trace, "tarn_web", true},
      // The same prefix twice: the later one decides.
      {"tarn=trace,tarn=warn", Level::Info, "tarn_web", false},
      {"tarn=warn,tarn=trace", Level::Info, "tarn_web", true},
      // Nothing valid left: error records of every target, nothing else.
      {"", Level::Error, "anything", true},
      {"", Level::Warn, "tarn_web", false},
      {"tarn=loud", Level::Error, "other", true},
      {"tarn=loud", Level::Warn, "tarn_web", false},
      // Malformed directives are skipped, the rest still apply.
      {"a=b=c,info", Level::Info, "tarn_web", true},
      {"=info,tarn", Level::Trace, "tarn_web", true},
      {"=info,tarn", Level::Info, "other", false},
  };
  for (const auto& c : cases) {
    Filter filter(c.directives);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.passes)
        << "'" << c.directives << "' " << level_name(c.level) << " " << c.target;
  }
}

TEST(Filter, MaxLevelIsTheMostVerboseDirective) {
  const std::pair<std::string_view, LevelFilter> cases[] = {
      {"tarn", LevelFilter::Trace},
      {"warn", LevelFilter::Warn},
      {"off", LevelFilter::Off},
      {"", LevelFilter::Error},
      {"warn,tarn=debug", LevelFilter::Debug},
      {"tarn=off,info", LevelFilter::Info},
  };
  for (const auto& [text, max] : cases) EXPECT_EQ(Filter(text).max_level(), max) << text;
}

TEST(Filter, WarnsAboutEachMalformedPart) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"tarn,warn", {}},
      {"tarn=loud", {"invalid logging spec 'tarn=loud', ignoring it"}},
      {"a=b=c, =x ,info", {"invalid logging spec 'a=b=c', ignoring it", "invalid logging spec '=x', ignoring it"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Filter(text).warnings(), expected) << text;

  Filter bad_regex("tarn/(unclosed");
  ASSERT_EQ(bad_regex.warnings().size(), 1u);
  EXPECT_TRUE(bad_regex.warnings()[0].starts_with("invalid regex filter '(unclosed': ")) << bad_regex.warnings()[0];
  EXPECT_TRUE(bad_regex.warnings()[0].ends_with(", ignoring it")) << bad_regex.warnings()[0];
  // The directives before it still apply, and no message is held back by the broken regex.
  EXPECT_TRUE(bad_regex.enabled(Level::Trace, "tarn_web"));
  EXPECT_TRUE(bad_regex.matches("anything"));
}

TEST(Filter, RegexKeepsOnlyMatchingMessages) {
  Filter filter("tarn/page \\d+ done");
  EXPECT_TRUE(filter.enabled(Level::Trace, "tarn_lib"));
  EXPECT_TRUE(filter.matches("crawl: page 12 done in 3 s"));
  EXPECT_FALSE(filter.matches("crawl: page x done"));
  // Only the first "/" ends the directives: the regex may hold more.
  Filter with_slash("tarn/a/b");
  EXPECT_TRUE(with_slash.warnings().empty());
  EXPECT_TRUE(with_slash.matches("xa/by"));
  EXPECT_FALSE(with_slash.matches("ab"));
  // Without a regex every message matches; a regex with no directives leaves the error-only default.
  EXPECT_TRUE(Filter("tarn").matches("anything"));
  Filter only_regex("/boom");
  EXPECT_TRUE(only_regex.enabled(Level::Error, "x"));
  EXPECT_FALSE(only_regex.enabled(Level::Warn, "x"));
  EXPECT_FALSE(only_regex.matches("fine"));
}

}  // namespace
}  // namespace tarn::log
