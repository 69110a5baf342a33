#include "tarn_lib/catalogue/title.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "tarn_lib/catalogue/tests/title_corpus.hpp"

namespace tarn::lib {
namespace {

struct Case {
  std::string_view in, out;
};

void expect_normalized(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.in), c.out) << "title: " << c.in;
}

TEST(TagTables, HaveTheirFullEntryCounts) {
  EXPECT_EQ(language_tags().size(), 42u);
  EXPECT_EQ(region_tags().size(), 40u);
  EXPECT_EQ(quality_tags().size(), 24u);
  EXPECT_EQ(form_tags().size(), 12u);
  EXPECT_EQ(commentary_tags().size(), 5u);
  EXPECT_EQ(drama_version_tags().size(), 2u);
}

TEST(NormalizeTitle, SpacesMixedScriptsAndDropsPunctuation) {
  expect_normalized({
      {"", ""},
      {"！！", ""},
      {"a中", "a 中"},
      {"Friends S01", "friends s01"},
      {"Friends: The Reunion", "friends the reunion"},
      {"《某剧》·外传", "某剧 外传"},
      {"甲×乙＆丙", "甲 乙 丙"},
      {"a_b~c'd", "a b c d"},
      {"Cafe\u0301 Society", "cafe\u0301 society"},  // a combining accent stays on its letter
      {"Caf\u00e9", "caf \u00e9"},                   // a precomposed letter is just another non-ASCII one
      {"\u00a0某剧\u00a0", "某剧"},                  // no-break space is white space, not a word
      {"某剧\t外传", "某剧 外传"},
      {"某剧\u3000\u3000外传", "某剧 外传"},
  });
}

TEST(NormalizeTitle, RewritesSeasonMarkerToChineseNumeral) {
  expect_normalized({
      {"某剧 第2季 国语版", "某剧 第二季 国语版"},
      {"某剧第2季国语版", "某剧 第二季 国语版"},
      {"某剧（第2季）国语", "某剧 第二季 国语版"},
      {"某剧 第01季", "某剧 第一季"},
      {"某剧 第一季", "某剧 第一季"},
      {"某剧 第 一 季", "某剧 第一季"},
      {"某剧 第2部", "某剧 第二季"},
      {"某剧第0季", "某剧 第零季"},
      {"某剧第10季", "某剧 第十季"},
      {"某剧第11季", "某剧 第十一季"},
      {"某剧第20季", "某剧 第二十季"},
      {"某剧第99季", "某剧 第九十九季"},
      {"某剧第100季", "某剧 第一百季"},
      {"某剧第105季", "某剧 第一百零五季"},
      {"某剧第110季", "某剧 第一百一十季"},
      {"某剧第199季", "某剧 第一百九十九季"},
      {"某剧第二十一部", "某剧 第二十一季"},
      {"某剧第200季", "某剧第 200 季"},  // past the last season number tried
      {"Doctor Who 第2季 HD", "doctor who 第二季 高清版"},
  });
}

TEST(NormalizeTitle, RewritesOnlyLowestSeasonAtItsLastOccurrence) {
  expect_normalized({
      {"甲 第3季 乙 第2部", "甲 第 3 季 乙 第二季"},
      {"某剧 第2季 外传 第2季", "某剧 第 2 季 外传 第二季"},
      {"甲 第2部 乙 第2季", "甲 第 2 部 乙 第二季"},
      {"甲 第2季 乙 第2部", "甲 第二季 乙 第 2 部"},
  });
}

// Every form of every season number, with either marker, becomes the one canonical marker.
TEST(NormalizeTitle, EveryFormOfEverySeasonNumberBecomesTheCanonicalMarker) {
  static constexpr std::string_view digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  auto numeral = [&](int q) {
    std::string out = q >= 100 ? "一百" : "";
    int r = q % 100;
    if (q >= 100 && r == 0) return out;
    if (q >= 100 && r < 10) return out + "零" + std::string(digits[r]);
    if (r >= 20 || (q >= 100 && r >= 10)) out += digits[r / 10];
    if (r >= 10) out += "十";
    if (r % 10 != 0 || r == 0) out += digits[r % 10];
    return out;
  };
  for (int q = 0; q < 200; ++q) {
    std::string d = std::to_string(q), c = numeral(q);
    for (std::string m : {"季", "部"}) {
      for (const std::string& form :
           {"第" + d + m, "第 " + d + " " + m, "第" + c + m, "第 " + c + " " + m, "第0" + d + m, "第 0" + d + " " + m})
        EXPECT_EQ(normalize_title("某剧" + form + "，外传"), "某剧 第" + c + "季 外传") << form;
    }
  }
}

// The normalised form of 3,000 generated titles, recorded before the season search was made linear: the
// file holds one result per line, bytes below 0x20, 0x7F and the backslash written as \xNN.
TEST(NormalizeTitle, LargeTableOfTitlesKeepsItsRecordedForms) {
  std::ifstream file(std::string(TARN_LIB_TEST_DATA) + "/catalogue/tests/normalized_titles.txt", std::ios::binary);
  ASSERT_TRUE(file) << "normalized_titles.txt";
  testing::TitleCorpus corpus(20240601);
  std::string expected;
  int lines = 0;
  while (std::getline(file, expected)) {
    std::string title = corpus.title();
    std::string written;
    for (unsigned char c : normalize_title(title)) {
      if (c < 0x20 || c == 0x7f || c == '\\')
        written += fmt::format("\\x{:02x}", c);
      else
        written += static_cast<char>(c);
    }
    EXPECT_EQ(written, expected) << "line " << lines + 1 << ", title: " << ::testing::PrintToString(title);
    ++lines;
  }
  EXPECT_EQ(lines, 3000);
}

// One pass over the title, however many "第" it holds: a megabyte of them, the marker at the very end.
TEST(NormalizeTitle, AMegabyteTitleOfSeasonStartsKeepsItsLastMarker) {
  std::string title;
  for (int i = 0; i < 350000; ++i) title += "第";
  EXPECT_EQ(normalize_title(title + "第2季"), title + " 第二季");
  EXPECT_EQ(normalize_title(title + "第 0 2 部 第 1 部"), title + "第 0 2 部 第一季");
}

TEST(NormalizeTitle, TitleThatIsOnlyATagIsKeptLowerCased) {
  expect_normalized({
      {"高清", "高清"},
      {"HD", "hd"},
      {"国语版", "国语版"},
      {"美剧", "美剧"},
      {"电影", "电影"},
      {"4K修复", "4k 修复"},
  });
}

TEST(NormalizeTitle, MovesTagsToCanonicalVersionWords) {
  expect_normalized({
      {"某剧 HD", "某剧 高清版"},
      {"某剧HD版", "某剧 高清版"},
      {"某剧高清", "某剧 高清版"},
      {"高清版某剧", "某剧 高清版"},
      {"国语版某剧", "某剧 国语版"},
      {"某剧汉语普通话", "某剧 国语版"},  // the longer key is listed before "普通话"
      {"电影 流浪地球", "流浪地球 电影版"},
      {"流浪地球 电影", "流浪地球 电影版"},
      {"美剧 某剧", "美国版 某剧"},
      {"某剧 美", "某剧 美国版"},
      {"某剧美版", "某剧 美国版"},
      {"某剧美", "某剧美"},
      {"某剧电影解说", "某剧 解说版"},
      {"某剧预告片", "某剧 预告版"},
  });
}

TEST(NormalizeTitle, VersusTitlesKeepRegionWords) {
  expect_normalized({
      {"甲vs乙 美剧", "甲 vs 乙 美剧"},
      {"甲 VS 乙 美版", "甲 vs 乙 美版"},
      {"甲 乙 美版", "甲 乙 美国版"},
  });
}

TEST(NormalizeTitle, DramaVersions) {
  expect_normalized({
      {"某剧 剧版", "某剧 电视剧版"},
      {"某剧 电视剧版", "某剧 电视剧版"},
      {"某短剧", "某 短剧版"},
      {"短剧某剧", "某剧 短剧版"},
      {"短剧 某剧", "某剧 短剧版"},
      {"短剧开始啦", "短剧开始啦"},
  });
}

TEST(NormalizeTitle, LastTwoWordsGetTheTagsTheWholeTextMissed) {
  expect_normalized({
      {"某剧 国语 HD", "某剧 国语版 高清版"},
      {"某剧 HD 修复", "某剧 高清版 修复版"},  // quality applies to both words
      {"某剧 电影 HD", "某剧 电影版 高清版"},
      {"某剧解说 HD", "某剧 解说版 高清版"},
      {"某剧 美 日", "某剧 美国版 日本版"},  // a whole-word rewrite does not use up the region
      {"某剧 日 美版", "某剧 日 美国版"},    // but a region found on the whole text does
      {"某剧 甲 美", "某剧 甲 美国版"},
  });
}

TEST(TagOperations, ReplaceAndReport) {
  struct OpCase {
    std::string_view name;
    bool (*op)(std::string&, TagTable);
    TagTable table;
    std::string_view in;
    bool replaced;
    std::string_view out;
  } cases[] = {
      {"suffix", replace_tag_suffix, quality_tags(), "某剧高清", true, "某剧 高清版"},
      {"suffix", replace_tag_suffix, quality_tags(), "某剧高清版", true, "某剧 高清版"},
      {"suffix", replace_tag_suffix, quality_tags(), "\u3000高清", true, "高清版"},
      {"suffix", replace_tag_suffix, quality_tags(), "高清某剧", false, "高清某剧"},
      {"version suffix", replace_tag_version_suffix, quality_tags(), "某剧高清", false, "某剧高清"},
      {"plain suffix", replace_tag_plain_suffix, drama_version_tags(), "某剧剧版", true, "某剧 电视剧版"},
      // only the ends are trimmed; the blank inside stays for the word split to absorb
      {"plain suffix", replace_tag_plain_suffix, drama_version_tags(), "某剧 剧版", true, "某剧  电视剧版"},
      {"version prefix", replace_tag_version_prefix, language_tags(), "国语版某剧", true, "某剧 国语版"},
      {"version prefix", replace_tag_version_prefix, language_tags(), "国语某剧", false, "国语某剧"},
      {"word", replace_tag_word, region_tags(), "美", false, "美国版"},
      {"word", replace_tag_word, region_tags(), "某剧美版", true, "某剧 美国版"},
      {"word", replace_tag_word, region_tags(), "某剧美", false, "某剧美"},
  };
  for (const auto& c : cases) {
    std::string text(c.in);
    EXPECT_EQ(c.op(text, c.table), c.replaced) << c.name << ": " << c.in;
    EXPECT_EQ(text, c.out) << c.name << ": " << c.in;
  }
}

TEST(TagOperations, TagTitlesAndDramaMarks) {
  EXPECT_TRUE(is_tag_title("美剧", region_tags()));
  EXPECT_TRUE(is_tag_title("美剧版", region_tags()));
  EXPECT_FALSE(is_tag_title("美剧 版", region_tags()));
  EXPECT_FALSE(is_tag_title("某美剧", region_tags()));
  EXPECT_FALSE(is_tag_title("", region_tags()));

  EXPECT_TRUE(has_drama_version_mark("电视剧版某剧"));
  EXPECT_TRUE(has_drama_version_mark("某剧舞台剧版"));
  EXPECT_FALSE(has_drama_version_mark("某剧版"));
  EXPECT_FALSE(has_drama_version_mark("某 短剧 版"));
}

TEST(DedupTitleHash, IsZ85OfSha256OfSortedWords) {
  // Expected values: SHA-256 of the sorted, blank-joined words, Z85-encoded.
  struct HashCase {
    std::string_view in, out;
  } cases[] = {
      {"", "<flD*Nev{rN!#-#NqYRYc:2+@wsF=RQ)mt!CV84K"},  // digest of the empty input
      {"a b", ":y](9S:fI<1vBQlyh517(21s8K)6T:o6BfMz{i6f"},  {"b a", ":y](9S:fI<1vBQlyh517(21s8K)6T:o6BfMz{i6f"},
      {"a  b", "q(t?-RX6Uj9cR@HsT<7S8oRdFM{}K4kMN8FlUx73"},  // hashed as " a b": the empty word sorts first
      {"ab a", "hO@OYNyh.bw0FGl[eI0PmhQBp-LZQ}<=82@K*J[0"},  // hashed as "a ab"
      {"中 z", "s-m)ed28KPMaP5./8Jw-B.{cpYg8{xp).!PN-@r*"},  // bytes sort unsigned: "z 中"
  };
  for (const auto& c : cases) {
    const auto hash = dedup_title_hash(c.in);
    EXPECT_EQ(hash.size(), 40u) << c.in;
    EXPECT_EQ(hash, c.out) << "text: \"" << c.in << "\"";
  }
}

}  // namespace
}  // namespace tarn::lib
