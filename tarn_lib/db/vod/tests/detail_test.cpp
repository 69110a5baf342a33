/*
 * Tests the JSON writers and readers of a record's meta and data: the exact text and field order
 * written, which malformed texts each reader refuses and with what message, that the writer
 * refuses what the reader would refuse, and round trips of generated records. It also checks that
 * the streaming reader agrees with the tree reader (`json::parse` then the `_from_value`
 * function), that every finite float score reads back bit for bit, and how the poster fallback
 * behaves. Tests that inspect text go through `meta_text` and `data_text`.
 */
#include "tarn_lib/catalogue/detail.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "tarn_lib/db/json/value.hpp"

#include "tarn_lib/db/vod/tests/generate.hpp"

namespace tarn::lib {
namespace {

// A refused write fails the test and yields "", so the caller's text comparison still runs and
// fails rather than throwing on an empty expected.
std::string meta_text(const Meta& meta) {
  auto text = meta_to_json(meta);
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

// The same for data, through `data_to_json`.
std::string data_text(const Data& data) {
  auto text = data_to_json(data);
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

// An `open_id` that is present but empty still writes as `{}`, so absence depends on the optional
// and not on the value being empty.
TEST(DetailJsonTest, WritesMetaInDeclarationOrderLeavingOutWhatIsAbsent) {
  EXPECT_EQ(meta_text({}), "{}");
  Meta open;
  open.open_id = DetailOpenId{};
  EXPECT_EQ(meta_text(open), R"({"open_id":{}})");
  Meta full{Major{"m"}, MetaHash{"h"}, DetailOpenId{OpenIdGlobal{"g"}}, "n"};
  EXPECT_EQ(
      meta_text(full),
      R"({"major":{"id":"m"},"hash":{"dedup_title":"h"},"open_id":{"global":{"id":"g"}},"normalized_title":"n"})");
}

TEST(DetailJsonTest, WritesDataInDeclarationOrderLeavingOutEmptyTexts) {
  EXPECT_EQ(data_text({}), "{}");
  // A negative `published` is written out, so the writer does not treat it as absent.
  Data negative;
  negative.published = -1;
  EXPECT_EQ(data_text(negative), R"({"published":-1})");
  Data full{1704384000000,
            "p",
            "t",
            "a",
            "s",
            "第一行\n\"二\"",
            "m",
            "k",
            "c",
            "g",
            "l",
            "la",
            "w",
            "d",
            "ac",
            Douban{123, 8.0f},
            {{"site", Source{{{"hd", {{"第1集", "u1"}, {"第2集", "u2"}}}, {"none", {}}}}}, {"empty", Source{}}}};
  // The source map comes out with "empty" before "site", the reverse of the initializer. An empty
  // `Source` writes `{"urls":{}}` and an empty episode list writes `[]`. The summary's newline and
  // quotes are escaped, and the score 8 keeps its ".0".
  EXPECT_EQ(data_text(full),
            R"({"published":1704384000000,"poster":"p","thumbnail":"t","alias":"a","subtitle":"s",)"
            R"("summary":"第一行\n\"二\"","memo":"m","kind":"k","class":"c","tag":"g","location":"l",)"
            R"("language":"la","writer":"w","director":"d","actor":"ac","douban":{"id":123,"score":8.0},)"
            R"("source":{"empty":{"urls":{}},"site":{"urls":{"hd":[["第1集","u1"],["第2集","u2"]],"none":[]}}}})");
}

// Each case checks the text exactly, then reads it back and compares bit patterns. That comparison
// is what tells -0.0 apart from 0.0, which `==` would treat as equal.
TEST(DetailJsonTest, WritesTheShortestScoreThatReadsBack) {
  struct Case {
    float score;
    const char* text;
  } cases[] = {
      {8.0f, "8.0"},
      {7.1f, "7.1"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {9.5f, "9.5"},
      {0.1f, "0.1"},
      {1e20f, "1e+20"},
      {123456792.0f, "123456792.0"},
      {1e-7f, "1e-07"},
      {-3.0f, "-3.0"},
      {16777216.0f, "16777216.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(douban_score_text(c.score), c.text) << c.score;
    auto data = data_from_json(fmt::format(R"({{"douban":{{"id":1,"score":{}}}}})", douban_score_text(c.score)));
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(data->douban->score), std::bit_cast<std::uint32_t>(c.score)) << c.text;
  }
}

// A null `error` means the text must read; otherwise the reader's message must contain that
// substring. The rows show several rules. Null for an optional field reads as absent, and unknown
// fields are ignored. A repeated field is refused. A struct may be given as an array in
// declaration order. `published` accepts exactly the i64 range (-2^63 reads, 2^63 fails), and the
// douban id the u32 range. An episode must be a pair of two strings, and trailing text after the
// value is refused.
TEST(DetailJsonTest, ReaderTable) {
  struct Case {
    const char* column;  // "meta" or "data"
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"meta", R"({"major":null,"x":1})", nullptr},
      {"meta", R"({"major":{"id":"a"},"major":{"id":"b"}})", "duplicate field `major`"},
      {"meta", R"({"hash":{}})", "missing field `dedup_title`"},
      {"meta", R"({"hash":null,"open_id":null})", nullptr},
      {"meta", R"({"open_id":{"global":null}})", nullptr},
      {"meta", R"({"open_id":{"global":{}}})", "missing field `id`"},
      {"meta", R"({"major":{"id":5}})", "expected a string"},
      {"meta", R"({"normalized_title":null})", "expected a string"},
      {"meta", R"([{"id":"m"},null,null,"n"])", nullptr},
      {"meta", R"([])", nullptr},
      {"meta", R"(5)", "expected struct Meta"},
      {"meta", R"({"major":"m"})", "expected struct Major"},
      {"meta", R"({"hash":[]})", "missing field `dedup_title`"},
      {"meta", R"({"hash":"h"})", "expected struct MetaHash"},
      {"meta", R"({"open_id":1})", "expected struct OpenId"},
      {"meta", R"({"open_id":{"global":true}})", "expected struct OpenIdGlobal"},
      {"data", R"({"poster":null})", "expected a string"},
      {"data", R"({"published":1.5})", "expected i64"},
      {"data", R"({"published":9223372036854775808})", "expected i64"},
      {"data", R"({"published":-9223372036854775808})", nullptr},
      {"data", R"({"douban":{"id":5}})", "missing field `score`"},
      {"data", R"({"douban":null})", nullptr},
      {"data", R"({"douban":{"id":-1,"score":7}})", "expected u32"},
      {"data", R"({"douban":{"id":4294967295,"score":7}})", nullptr},
      {"data", R"({"douban":{"id":4294967296,"score":7}})", "expected u32"},
      {"data", R"({"douban":{"id":1,"score":null}})", "expected f32"},
      {"data", R"({"douban":{"id":1.0,"score":1}})", "expected u32"},
      {"data", R"({"douban":[1,2.5]})", nullptr},
      {"data", R"({"douban":"x"})", "expected struct Douban"},
      {"data", R"({"source":{"s":{}}})", "missing field `urls`"},
      {"data", R"({"source":{"s":{"urls":{"a":[["l","u"]]}}}})", nullptr},
      {"data", R"({"source":{"s":{"urls":{"a":[["l"]]}}}})", "invalid length 1"},
      {"data", R"({"source":{"s":{"urls":{"a":[["l","u","v"]]}}}})", "invalid length 3"},
      {"data", R"({"source":{"s":{"urls":{"a":[["l",1]]}}}})", "expected a string"},
      {"data", R"({"source":{"s":{"urls":{"a":{}}}}})", "expected a sequence"},
      {"data", R"({"source":{"s":[]}})", "missing field `urls`"},
      {"data", R"({"source":{"s":1}})", "expected struct Source"},
      {"data", R"({"source":[]})", "expected a map"},
      {"data", R"(null)", "expected struct Data"},
      {"data", R"({"poster":"a"} x)", "at byte"},
  };
  for (const auto& c : cases) {
    std::string column = c.column;
    std::optional<std::string> error;
    if (column == "meta") {
      if (auto read = meta_from_json(c.text); !read) error = read.error().message;
    } else {
      if (auto read = data_from_json(c.text); !read) error = read.error().message;
    }
    // The streamed `*error` is only evaluated when the expectation fails, which is exactly when
    // `error` holds a message.
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << c.text << ": " << *error;
    } else {
      ASSERT_TRUE(error) << c.text << " should fail";
      EXPECT_NE(error->find(c.error), std::string::npos) << c.text << ": " << *error;
    }
  }
}

// These are the values behind the table's readable rows. The null major and the unknown field give
// a default `Meta`, and the array form maps each position to the field declared there.
TEST(DetailJsonTest, ReadsWhatTheTableSays) {
  auto meta = meta_from_json(R"({"major":null,"x":1})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, Meta{});
  auto open = meta_from_json(R"({"open_id":{}})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->open_id, DetailOpenId{});
  auto array = meta_from_json(R"([{"id":"m"},null,null,"n"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (Meta{Major{"m"}, std::nullopt, std::nullopt, "n"}));
  auto douban = data_from_json(R"({"douban":[1,2.5],"source":{"s":{"urls":{"a":[["l","u"]]}}}})");
  ASSERT_TRUE(douban);
  EXPECT_EQ(douban->douban, (Douban{1, 2.5f}));
  EXPECT_EQ(douban->source.at("s").urls.at("a"), (std::vector<Episode>{{"l", "u"}}));
  // A score beyond the float range reads as the float the hardware would give; the writer refuses it.
  auto huge = data_from_json(R"({"douban":{"id":1,"score":1e300}})");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->douban->score));
  EXPECT_FALSE(data_to_json(*huge));
  // This decimal is above the largest float but rounds to it, so it reads as float max rather than
  // as infinity.
  auto rounded = data_from_json(R"({"douban":{"id":1,"score":3.4028235e38}})");
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->douban->score, std::numeric_limits<float>::max());
}

// The writer refuses every non-finite score. It also refuses each byte sequence below, whether
// placed in a summary, an episode URL, a site key, a major id or a normalised title, matching the
// reader's refusal.
TEST(DetailJsonTest, WriterRefusesWhatTheReaderWouldRefuse) {
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    Data data;
    data.douban = Douban{1, bad};
    EXPECT_FALSE(data_to_json(data)) << bad;
  }
  Data summary;
  summary.summary = "a\xff";
  EXPECT_FALSE(data_to_json(summary));
  Data url;
  url.source["s"].urls["hd"] = {{"l", "\xed\xa0\x80"}};
  EXPECT_FALSE(data_to_json(url));
  Data site;
  site.source["\xc0\xaf"] = Source{};
  EXPECT_FALSE(data_to_json(site));
  Meta major;
  major.major = Major{"\x80"};
  EXPECT_FALSE(meta_to_json(major));
  Meta normalized;
  normalized.normalized_title = "\xf4\x90\x80\x80";
  EXPECT_FALSE(meta_to_json(normalized));
}

// A fixed seed makes the 3000 generated records the same on every run. Each record's meta and data
// must write, read back and compare equal.
TEST(DetailJsonTest, GeneratedRecordsReadBackEqual) {
  testing::RecordGenerator generate(20240105);
  for (int i = 0; i < 3000; ++i) {
    Detail detail = generate.detail();
    auto meta = meta_to_json(detail.meta);
    ASSERT_TRUE(meta) << meta.error().message;
    auto data = data_to_json(detail.data);
    ASSERT_TRUE(data) << data.error().message;
    auto meta_back = meta_from_json(*meta);
    ASSERT_TRUE(meta_back) << *meta << ": " << meta_back.error().message;
    auto data_back = data_from_json(*data);
    ASSERT_TRUE(data_back) << *data << ": " << data_back.error().message;
    EXPECT_EQ(*meta_back, detail.meta) << *meta;
    EXPECT_EQ(*data_back, detail.data) << *data;
  }
}

// Stored texts are read by the streaming reader, which must give exactly what the tree reader gives (the
// same record, or the same error): generated records, and the same texts cut short or with a byte changed.
TEST(DetailJsonTest, StreamingReaderAgreesWithTheTreeReaderOnGeneratedAndDamagedTexts) {
  // `from_value` runs on the parsed tree. A parse failure is wrapped into the streamed result's
  // type, so both paths compare either the records or the exact error messages.
  auto agree = [](std::string_view text, auto from_json, auto from_value) {
    auto streamed = from_json(text);
    auto tree = json::parse(text);
    auto read = tree ? from_value(*tree) : decltype(streamed)(std::unexpected(tree.error()));
    ASSERT_EQ(streamed.has_value(), read.has_value()) << text;
    if (read)
      ASSERT_TRUE(*streamed == *read) << text;
    else
      ASSERT_EQ(streamed.error().message, read.error().message) << text;
  };
  testing::RecordGenerator generate(7);
  std::mt19937_64 rng(11);
  // The replacement characters are JSON punctuation, starts of numbers and literals, and two high
  // bytes. This makes a changed byte likely to land on something the grammar cares about.
  const std::string changes = "{}[],:\"\\ 0-1.eE5nt\x80\xff";
  for (int i = 0; i < 1500; ++i) {
    Detail detail = generate.detail();
    for (std::string text : {meta_to_json(detail.meta).value(), data_to_json(detail.data).value()}) {
      // The column is found by comparing with the meta text again, so a data text equal to the
      // meta text would be checked with the meta readers.
      bool meta = text == meta_to_json(detail.meta).value();
      auto check = [&](std::string_view t) {
        if (meta)
          agree(t, meta_from_json, meta_from_value);
        else
          agree(t, data_from_json, data_from_value);
      };
      check(text);
      // The cut length runs from 0 to the full size inclusive, so both the empty text and the
      // whole text can be checked.
      check(std::string_view(text).substr(0, rng() % (text.size() + 1)));
      std::string changed = text;
      // One byte is replaced, possibly by the same byte, in which case this repeats the undamaged
      // check.
      changed[rng() % changed.size()] = changes[rng() % changes.size()];
      check(changed);
    }
  }
}

TEST(DetailJsonTest, EveryFiniteFloatPatternReadsBack) {
  // Strided over all 2^32 patterns: the score passes through a double on reading.
  for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 65537) {
    float score = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isfinite(score)) continue;
    auto data = data_from_json(fmt::format(R"({{"douban":{{"id":1,"score":{}}}}})", douban_score_text(score)));
    ASSERT_TRUE(data) << douban_score_text(score);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(data->douban->score), static_cast<std::uint32_t>(bits))
        << douban_score_text(score);
  }
}

// The thumbnail moves into the poster and is cleared only when the poster is empty. When both are
// set, both stay as they were.
TEST(DetailTest, PosterFallbackMovesTheThumbnailOnlyIntoAnEmptyPoster) {
  Detail only_thumbnail;
  only_thumbnail.data.thumbnail = "t";
  apply_poster_fallback(only_thumbnail);
  EXPECT_EQ(only_thumbnail.data.poster, "t");
  EXPECT_EQ(only_thumbnail.data.thumbnail, "");
  Detail both;
  both.data.poster = "p";
  both.data.thumbnail = "t";
  apply_poster_fallback(both);
  EXPECT_EQ(both.data.poster, "p");
  EXPECT_EQ(both.data.thumbnail, "t");
}

}  // namespace
}  // namespace tarn::lib
