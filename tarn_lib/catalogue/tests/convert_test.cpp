/*
 * Tests for turning a crawled item into a catalogue record: the publication date at a given or
 * machine offset, how kind is built from type and class, the Douban id and score, the play and
 * download lists, episode lists, entity decoding, summary cleaning, trimming of text members, the
 * normalised title and its hash, string lookup in JSON and `prefer_text`. Most tests run a JSON
 * detail through the `convert` helper and compare one member of the resulting `Detail`.
 */
#include "tarn_lib/catalogue/convert.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tarn_lib/catalogue/title.hpp"
#include "util/misc/time.hpp"

namespace tarn::lib {
namespace {

// The offset in seconds east of UTC, as `crawled_detail_to_vod` takes it.
constexpr int plus_eight = 8 * 3600;

// A fixed id, so each test can know the key of the site's entry in `data.source`.
Site site_with_id() {
  Site site;
  site.id = new_record_id(1700000000000);
  return site;
}

// A detail that does not parse is reported as a test failure, and the item then carries a default
// `RawJson`.
Crawled crawled_with(std::string_view detail_json, std::string title = "标题") {
  Crawled crawled;
  crawled.id = new_record_id(1700000000001);
  crawled.updated = 1700000000123;
  crawled.title = std::move(title);
  auto raw = json::RawJson::parse(detail_json);
  EXPECT_TRUE(raw) << detail_json;
  crawled.data.detail.json = raw.value_or(json::RawJson());
  return crawled;
}

Detail convert(std::string_view detail_json, int offset = plus_eight) {
  return crawled_detail_to_vod(crawled_with(detail_json), site_with_id(), offset);
}

// Even a `null` detail gives a record: its titles come from the item itself and are decoded.
// `custom` is 3, the default 1 with the public bit 2 set. `created` is taken at conversion time,
// so it is not before `before`.
TEST(ConvertTest, NullDetailGivesTitlesAndAnEmptySourceEntry) {
  Crawled crawled = crawled_with("null", " &amp;amp;quot;T&quot; ");
  crawled.meta.alias = "a&nbsp;b";
  crawled.meta.subtitle = "&#039;s&#039;";
  Site site = site_with_id();
  std::int64_t before = now_millis();
  Detail vod = crawled_detail_to_vod(crawled, site, plus_eight);
  EXPECT_GE(vod.created, before);
  EXPECT_EQ(vod.id, crawled.id);
  EXPECT_EQ(vod.deleted, 0);
  EXPECT_EQ(vod.modified, 0);
  EXPECT_EQ(vod.updated, crawled.updated);
  EXPECT_EQ(vod.custom, 3);
  // " &amp;amp;quot;T&quot; ": the nested &amp; collapses to &quot;, which becomes a quote, and
  // the blanks at the ends are trimmed.
  EXPECT_EQ(vod.title, "\"T\"");
  EXPECT_EQ(vod.data.alias, "ab");
  EXPECT_EQ(vod.data.subtitle, "'s'");
  Data expected;
  expected.alias = "ab";
  expected.subtitle = "'s'";
  expected.source[site.id.text()] = Source{};
  EXPECT_EQ(vod.data, expected);
  EXPECT_FALSE(vod.meta.major);
  EXPECT_FALSE(vod.meta.open_id);
}

// A date reads as midnight at the offset. At +8 that is 8 hours before UTC midnight: 1704412800000
// − 28800000 = 1704384000000. For 1970 this gives −28800000, a negative value that is kept. Blanks
// at the ends, the ideographic space included, are trimmed. Anything else gives 0: a number,
// one-digit parts, a time of day, a day that does not exist, full-width digits, an empty text or
// null.
TEST(ConvertTest, PublicationDateAtTheGivenOffset) {
  struct Case {
    const char* pubdate;  // the JSON value
    std::int64_t at_plus_eight;
    std::int64_t at_utc;
  } cases[] = {
      {R"("2024-01-05")", 1704384000000, 1704412800000},
      {R"("2024-01-05 ")", 1704384000000, 1704412800000},
      {R"("　2024-02-29")", 1709136000000, 1709164800000},
      {R"("1970-01-01")", -28800000, 0},
      {R"(20240105)", 0, 0},
      {R"("2024-1-5")", 0, 0},
      {R"("2024-01-05 10:00:00")", 0, 0},
      {R"("2024-02-30")", 0, 0},
      {R"("2023-02-29")", 0, 0},
      {R"("2024-13-01")", 0, 0},
      {R"("２０２４-01-05")", 0, 0},
      {R"("")", 0, 0},
      {R"(null)", 0, 0},
  };
  for (const auto& c : cases) {
    std::string detail = fmt::format(R"({{"vod_pubdate":{}}})", c.pubdate);
    EXPECT_EQ(convert(detail, plus_eight).data.published, c.at_plus_eight) << c.pubdate;
    EXPECT_EQ(convert(detail, 0).data.published, c.at_utc) << c.pubdate;
  }
}

// Without an offset, the zone comes from TZ. "CST-8" is POSIX for UTC+8, so the same date gives
// the same values as the table above. TZ is restored afterwards and `tzset` reapplies it, so the
// later tests run in the machine's zone.
TEST(ConvertTest, PublicationDateWithoutAnOffsetIsAtTheMachineOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  Crawled crawled = crawled_with(R"({"vod_pubdate":"2024-01-05"})");
  setenv("TZ", "CST-8", 1);
  EXPECT_EQ(crawled_detail_to_vod(crawled, site_with_id()).data.published, 1704384000000);
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(crawled_detail_to_vod(crawled, site_with_id()).data.published, 1704412800000);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// The trimmed type comes first. When it occurs anywhere in the class, even inside a word ("剧" in
// "剧情"), the type alone is the kind. Otherwise the class is appended after a comma, and an empty
// side is dropped.
TEST(ConvertTest, KindRules) {
  struct Case {
    const char* type_name;
    const char* vod_class;
    const char* kind;
  } cases[] = {
      {"电影", "动作,电影", "电影"},
      {"电影", "动作", "电影,动作"},
      {"", " 动作,喜剧 ", "动作,喜剧"},
      {" 电影 ", "", "电影"},
      {"", "", ""},
      {"剧", "剧情", "剧"},
  };
  for (const auto& c : cases) {
    auto vod = convert(fmt::format(R"({{"type_name":"{}","vod_class":"{}"}})", c.type_name, c.vod_class));
    EXPECT_EQ(vod.data.kind, c.kind) << c.type_name << " / " << c.vod_class;
  }
}

// The type is looked for in the class in time linear in both: a class and a type of megabytes, the type
// occurring nowhere or only at the very end.
TEST(ConvertTest, KindRuleOnMegabyteTexts) {
  // A 200001-byte type that matches nowhere gives type,class. The same type at the end of the
  // class gives the type alone.
  std::string type_name(200000, 'a');
  type_name += 'b';
  std::string vod_class(2000000, 'a');
  auto kind = [&](const std::string& c) {
    return convert(fmt::format(R"({{"type_name":"{}","vod_class":"{}"}})", type_name, c)).data.kind;
  };
  EXPECT_EQ(kind(vod_class), type_name + "," + vod_class);
  EXPECT_EQ(kind(vod_class + type_name), type_name);
}

// The id must be a JSON integer other than 0, and it wraps modulo 2^32: 4294967297 gives 1, −1 and
// 2^63−1 give 4294967295, and 4294967296 wraps to 0, which drops the entry. 2^63 does not fit a
// 64-bit integer, so it drops the entry too. The score is read only from a string, trimmed. A
// numeric, infinite, NaN, out-of-range or trailing-text score gives 0, while "+8" and "1e1" parse
// to 8 and 10.
TEST(ConvertTest, DoubanRules) {
  struct Case {
    const char* members;
    std::optional<Douban> douban;
  } cases[] = {
      {R"("vod_douban_id":0,"vod_douban_score":"7.5")", std::nullopt},
      {R"("vod_douban_id":"123","vod_douban_score":"7.5")", std::nullopt},
      {R"("vod_douban_id":1.5,"vod_douban_score":"7.5")", std::nullopt},
      {R"("vod_douban_id":null,"vod_douban_score":"7.5")", std::nullopt},
      {R"("vod_douban_score":"7.5")", std::nullopt},
      {R"("vod_douban_id":123,"vod_douban_score":"7.5")", Douban{123, 7.5f}},
      {R"("vod_douban_id":123,"vod_douban_score":" 7.1 ")", Douban{123, 7.1f}},
      {R"("vod_douban_id":123)", Douban{123, 0}},
      {R"("vod_douban_id":123,"vod_douban_score":7.5)", Douban{123, 0}},
      {R"("vod_douban_id":4294967296,"vod_douban_score":"7.5")", std::nullopt},
      {R"("vod_douban_id":4294967297,"vod_douban_score":"7.5")", Douban{1, 7.5f}},
      {R"("vod_douban_id":-1,"vod_douban_score":"7.5")", Douban{4294967295u, 7.5f}},
      {R"("vod_douban_id":9223372036854775807,"vod_douban_score":"1")", Douban{4294967295u, 1}},
      {R"("vod_douban_id":9223372036854775808,"vod_douban_score":"1")", std::nullopt},
      {R"("vod_douban_id":5,"vod_douban_score":"inf")", Douban{5, 0}},
      {R"("vod_douban_id":5,"vod_douban_score":"NaN")", Douban{5, 0}},
      {R"("vod_douban_id":5,"vod_douban_score":"1e50")", Douban{5, 0}},
      {R"("vod_douban_id":5,"vod_douban_score":"7.5分")", Douban{5, 0}},
      {R"("vod_douban_id":5,"vod_douban_score":"+8")", Douban{5, 8}},
      {R"("vod_douban_id":5,"vod_douban_score":"1e1")", Douban{5, 10}},
  };
  for (const auto& c : cases) {
    auto vod = convert(fmt::format("{{{}}}", c.members));
    EXPECT_EQ(vod.data.douban, c.douban) << c.members;
    if (vod.data.douban) {
      // A stored score must be finite, so each score kept here must also pass the writer.
      EXPECT_TRUE(data_to_json(vod.data)) << "every converted score is writable";
    }
  }
}

// Names and URL lists are split on "$$$" and paired by position; the whole text is trimmed, but
// each name is not. An empty name still uses up its list ("y$2" is skipped), a later duplicate
// name wins, and a list with no episodes, or with no list at all, is dropped. Listing "download"
// takes `vod_down_url` instead, labelled "下载" by default. A `vod_play_from` that is not a string
// gives no lists, but the site's entry is there in every case.
TEST(ConvertTest, PlayListsAreSplitAndPairedByPosition) {
  struct Case {
    const char* members;
    std::map<std::string, std::vector<Episode>> urls;
  } cases[] = {
      {R"("vod_play_from":"a$$$b$$$c","vod_play_url":"x$1#y$2$$$3")", {{"a", {{"x", "1"}, {"y", "2"}}}}},
      {R"("vod_play_from":"a$$$$$$ hd","vod_play_url":"x$1$$$y$2$$$z$3")",
       {{"a", {{"x", "1"}}}, {" hd", {{"z", "3"}}}}},
      {R"("vod_play_from":" a ","vod_play_url":" $u ")", {{"a", {{"播放", "u"}}}}},
      {R"("vod_play_from":"a$$$a","vod_play_url":"x$1$$$y$2")", {{"a", {{"y", "2"}}}}},
      {R"("vod_play_from":"a","vod_play_url":"#")", {}},
      {R"("vod_play_from":"download$$$m","vod_play_url":"p$1$$$q$2","vod_down_url":"$d1#下$d2")",
       {{"download", {{"下载", "d1"}, {"下", "d2"}}}, {"m", {{"q", "2"}}}}},
      {R"("vod_play_from":"download","vod_play_url":"p$1","vod_down_url":"$$$")", {{"download", {{"下载", "$$"}}}}},
      {R"("vod_play_from":["a"],"vod_play_url":"x$1","vod_down_url":"集一$ ")", {}},
  };
  Site site = site_with_id();
  for (const auto& c : cases) {
    auto vod = crawled_detail_to_vod(crawled_with(fmt::format("{{{}}}", c.members)), site, 0);
    ASSERT_EQ(vod.data.source.size(), 1u);
    EXPECT_EQ(vod.data.source.at(site.id.text()).urls, c.urls) << c.members;
  }
}

// Episodes are split on '#'. Each is split at its first '$', and the label and the URL are both
// trimmed. An empty label takes the default; a part with no '$', or with an empty URL, is dropped.
TEST(ConvertTest, EpisodeLists) {
  struct Case {
    const char* text;
    std::vector<Episode> episodes;
  } cases[] = {
      {"第1集$u1.m3u8#第2集$u2.m3u8", {{"第1集", "u1.m3u8"}, {"第2集", "u2.m3u8"}}},
      {"$u1.m3u8", {{"播放", "u1.m3u8"}}},
      {" 正片 $ http://a/b$c ", {{"正片", "http://a/b$c"}}},
      {"集一$ ", {}},
      {"#", {}},
      {"", {}},
      {"no-dollar#a$b##", {{"a", "b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_episode_list(c.text, "播放"), c.episodes) << c.text;
}

// &amp; collapses however deeply it is nested, and &quot;, &#034; and &#039; become quotes. &nbsp;
// is removed, also when it appears after &amp; collapses ("&amp;nbsp;" gives ""). &lt; and &gt;
// are kept. The output is not decoded again: "&nb&nbsp;sp;" leaves "&nbsp;".
TEST(ConvertTest, EntityDecoding) {
  struct Case {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"&amp;amp;quot;", "\""},     {"a&nbsp;b", "ab"},       {"&#040;x&#041;", "x&#041;"},
      {" &quot;x&quot; ", "\"x\""}, {"&#034;&#039;", "\"'"},  {"&&amp;amp;", "&&"},
      {"&am&amp;p;", "&am&p;"},     {"&amp;nbsp;", ""},       {"&nb&nbsp;sp;", "&nbsp;"},
      {"&lt;b&gt;", "&lt;b&gt;"},   {"\u3000文\u3000", "文"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.text), c.decoded) << c.text;

  // Deep nesting collapses in one pass.
  std::string nested = "&";
  for (int i = 0; i < 200000; ++i) nested += "amp;";
  nested += "quot;";
  EXPECT_EQ(decode_html_entities(nested), "\"");
}

// <br> in any case or spacing becomes a newline, and other tags are removed, even when they span
// lines. Ideographic spaces are removed everywhere, entities are decoded once ("&amp;lt;" leaves
// "&lt;"), newlines at the ends are trimmed, and a '<' that opens no tag stays.
TEST(ConvertTest, SummaryCleaning) {
  struct Case {
    const char* content;
    const char* summary;
  } cases[] = {
      {"<p>第一行<br/>第二行</p>\u3000", "第一行\n第二行"},
      {"a<BR >b<br>c<Br  />d", "a\nb\nc\nd"},
      {"<p\nclass=\"x\">正文</p>", "正文"},
      {"  前\u3000后 &amp;lt; &quot;引&quot;", "前后 &lt; \"引\""},
      {"<br/>内容<br/>", "内容"},
      {"a < b", "a < b"},
  };
  for (const auto& c : cases) {
    std::string content = c.content;
    // Quotes and newlines are escaped so that the content fits inside a JSON string literal.
    std::string escaped;
    for (char ch : content) {
      if (ch == '"')
        escaped += "\\\"";
      else if (ch == '\n')
        escaped += "\\n";
      else
        escaped.push_back(ch);
    }
    EXPECT_EQ(convert(fmt::format(R"({{"vod_content":"{}"}})", escaped)).data.summary, c.summary) << c.content;
  }
}

// Every text member is trimmed, but only the memo is decoded. A member that is not a string, like
// the numeric actor, reads as empty, as missing members do.
TEST(ConvertTest, TextMembersAreTrimmedAndOnlySomeDecoded) {
  auto vod = convert(R"({"vod_pic":" p&amp; ","vod_remarks":" 更新&amp;至 ","vod_tag":" t ","vod_area":"a",)"
                     R"("vod_lang":"l","vod_writer":"w","vod_director":"d","vod_actor":5})");
  EXPECT_EQ(vod.data.poster, "p&amp;");
  EXPECT_EQ(vod.data.memo, "更新&至");
  EXPECT_EQ(vod.data.tag, "t");
  EXPECT_EQ(vod.data.location, "a");
  EXPECT_EQ(vod.data.language, "l");
  EXPECT_EQ(vod.data.writer, "w");
  EXPECT_EQ(vod.data.director, "d");
  EXPECT_EQ(vod.data.actor, "");
  EXPECT_EQ(vod.data.thumbnail, "");
  EXPECT_EQ(vod.data.class_, "");
}

// The normalised title and its hash are stored only when normalising changes the decoded title.
TEST(ConvertTest, TitleForms) {
  Site site = site_with_id();
  Detail plain = crawled_detail_to_vod(crawled_with("{}", "abc"), site, 0);
  ASSERT_EQ(normalize_title("abc"), "abc");
  EXPECT_EQ(plain.meta.normalized_title, "");
  EXPECT_FALSE(plain.meta.hash);

  Detail changed = crawled_detail_to_vod(crawled_with("{}", "ABC &amp; 第二季"), site, 0);
  std::string normalized = normalize_title("ABC & 第二季");
  ASSERT_NE(normalized, "ABC & 第二季");
  EXPECT_EQ(changed.meta.normalized_title, normalized);
  ASSERT_TRUE(changed.meta.hash);
  EXPECT_EQ(changed.meta.hash->dedup_title, dedup_title_hash(normalized));
}

// Only a string member of an object counts, trimmed of no-break and ideographic spaces as well;
// any other kind, a missing member or a value that is not an object gives "".
TEST(ConvertTest, JsonStrView) {
  auto value = json::parse(R"({"s":" \u00a0x\u3000 ","n":5,"z":null,"a":["x"],"o":{}})").value();
  EXPECT_EQ(json_str_view(value, "s"), "x");
  for (const char* name : {"n", "z", "a", "o", "missing"}) EXPECT_EQ(json_str_view(value, name), "") << name;
  EXPECT_EQ(json_str_view(json::parse(R"(["s"])").value(), "s"), "");
  EXPECT_EQ(json_str(value, "s"), "x");
}

// A target of "暂无简介" takes any candidate, even an empty one. "暂无数据123" is refused although it is
// longer. Otherwise the candidate wins only when it is longer in bytes: "abcd" (4) beats "长" (3
// bytes), "长" beats "ab", and an equal length keeps the target.
TEST(PreferTextTest, Rules) {
  struct Case {
    const char* target;
    const char* candidate;
    const char* result;
  } cases[] = {
      {"暂无简介", "", ""},    {"暂无简介", "暂无", "暂无"}, {"ab", "暂无数据123", "ab"},
      {"abc", "abcd", "abcd"}, {"abc", "xyz", "abc"},        {"", "a", "a"},
      {"长", "ab", "长"},      {"长", "abcd", "abcd"},       {"ab", "长", "长"},
  };
  for (const auto& c : cases) {
    std::string target = c.target;
    prefer_text(target, c.candidate);
    EXPECT_EQ(target, c.result) << c.target << " / " << c.candidate;
  }
}

}  // namespace
}  // namespace tarn::lib
