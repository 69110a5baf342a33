#include "tarn_lib/db/json/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/text/unicode.hpp"

namespace tarn::lib::json {

// A small record with every kind of rule: a required member, one with a constructor default, one filled
// when absent, one left out when empty, a nested record and a raw value.
struct Inner {
  std::int64_t n = 7;
};
struct Sample {
  std::uint32_t page = 0;
  std::int64_t interval = 1000;
  std::string label;
  std::string note;
  Inner inner;
  RawJson raw;
};

template <>
struct RecordFields<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr std::array fields = {member<&Inner::n>("n").optional()};
};
template <>
struct RecordFields<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr std::array fields = {
      member<&Sample::page>("page"),
      member<&Sample::interval>("interval").optional(),
      member<&Sample::label>("label").or_else([](Sample& s) { s.label = "filled"; }),
      member<&Sample::note>("note").optional().omit_when(is_empty<&Sample::note>),
      member<&Sample::inner>("inner").optional(),
      member<&Sample::raw>("raw").optional(),
  };
};

namespace {

TEST(RecordTest, ReadsObjectsWithDefaultsAndIgnoresUnknownMembers) {
  auto s = record_from_text<Sample>(R"({"zzz":[1,{"a":2}],"page":3})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->page, 3u);
  EXPECT_EQ(s->interval, 1000);
  EXPECT_EQ(s->label, "filled");
  EXPECT_EQ(s->note, "");
  EXPECT_EQ(s->inner.n, 7);
  EXPECT_TRUE(s->raw.is_null());
}

TEST(RecordTest, ReadsTheArrayFormInDeclarationOrder) {
  auto s = record_from_text<Sample>(R"([4,5,"x"])");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->page, 4u);
  EXPECT_EQ(s->interval, 5);
  EXPECT_EQ(s->label, "x");
  EXPECT_EQ(s->note, "");
  auto nested = record_from_text<Sample>(R"({"page":1,"inner":[9]})");
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(nested->inner.n, 9);
}

TEST(RecordTest, RefusesWhatDoesNotFit) {
  const char* bad[] = {
      R"({"page":1,"page":1})",               // a member twice
      R"({"page":1,"inner":{"n":1,"n":2}})",  // a member twice, nested
      R"({})",                                // a required member absent
      R"([])",                                // the same in array form
      R"([1,2,"x","y",{},null,0])",           // one element too many
      R"({"page":-1})",                       // below the range
      R"({"page":4294967296})",               // above the range
      R"({"page":1.0})",                      // a float is never an integer
      R"({"page":"1"})",                      // a string is not a number
      R"({"page":null})",                     // null is not a number
      R"({"page":1,"label":5})",              // a number is not a string
      R"({"page":1,"inner":3})",              // a number is not a record
      R"("text")",
      R"(12)",
      R"(true)",
      R"(null)",
      R"({"page":1} x)",  // not JSON
  };
  for (const char* text : bad) EXPECT_FALSE(record_from_text<Sample>(text)) << text;
  EXPECT_TRUE(record_from_text<Sample>(R"({"page":4294967295,"interval":-9223372036854775808})"));
}

TEST(RecordTest, WritesCompactInDeclarationOrderLeavingOutOmittedMembers) {
  Sample s;
  s.page = 2;
  s.label = "a\"b\n\x01é";
  s.raw = RawJson::parse(R"({"b":1,"a":[true,null,-1.5,1e300,2.0]})").value();
  EXPECT_EQ(
      record_to_text(s),
      R"({"page":2,"interval":1000,"label":"a\"b\n\u0001é","inner":{"n":7},"raw":{"a":[true,null,-1.5,1e+300,2.0],"b":1}})");
  s.note = "n";
  auto back = record_from_text<Sample>(record_to_text(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->note, "n");
  EXPECT_EQ(back->label, s.label);
  EXPECT_EQ(back->raw, s.raw);
  EXPECT_EQ(record_to_text(*back), record_to_text(s));
}

TEST(WriteStringTest, EscapesWhatJsonNeedsAndCopiesEverythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain 文字 é", R"("plain 文字 é")"},
      {"\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x1f/\x7f", "\"\\u001f/\x7f\""},
      {"\"start and end\"", R"("\"start and end\"")"},
      {"x\ny\n", R"("x\ny\n")"},
  };
  for (const auto& [in, out] : cases) {
    std::string written = "[";
    write_string(in, written);
    EXPECT_EQ(written, "[" + out) << in;
  }
}

// The streaming reader is only a fast path: whatever it reads must be what the tree reader reads, and
// whatever the tree refuses it must refuse too, so that the answer (record or error) never depends on it.
TEST(RecordTest, StreamingReaderAgreesWithTheTreeReader) {
  const std::string long_text(300, 'x');
  const std::vector<std::string> texts = {
      R"({"zzz":[1,{"a":2,"b":[[],{}]}],"page":3})",
      R"([4,5,"x"])",
      R"([4,5,"x","n",[9],{"b":1,"a":{"d":[1,2.5,-3,1e400],"c":null}}])",
      R"({"page":1,"inner":[9]})",
      R"({"page":1,"inner":{"n":2,"skip":{"deep":[[[1]]]}}})",
      R"({"page":1,"raw":null})",
      R"({"page":1,"raw":"text"})",
      R"({"page":1,"raw":-1E+400})",
      R"({"page":1,"raw":{"b":1,"a":2,"b":3}})",
      R"({"page":1,"raw":[{"x":[]},true,false,18446744073709551615]})",
      R"({"page":1,"label":"a\"b\\n\u0001\u00e9\ud83d\ude00"})",
      R"({"pa\u0067e":2,"label":")" + long_text + R"("})",
      R"( {"page" : 4294967295 , "interval" : -9223372036854775808 } )",
      R"({"page":1,"page":1})",
      R"({"page":1,"inner":{"n":1,"n":2}})",
      R"({"page":1,"raw":1,"raw":2})",
      R"({})",
      R"([])",
      R"([1,2,"x","y",{},null,0])",
      R"({"page":-1})",
      R"({"page":4294967296})",
      R"({"page":1.0})",
      R"({"page":"1"})",
      R"({"page":null})",
      R"({"page":1,"label":5})",
      R"({"page":1,"label":null})",
      R"({"page":1,"inner":3})",
      R"({"page":1,"inner":null})",
      R"({"page":1,"inner":[1,2]})",
      R"("text")",
      R"(12)",
      R"(true)",
      R"(null)",
      R"({"page":1} x)",
      R"({"page":1,"raw":[1,2)",
      "{\"page\":1,\"label\":\"\xff\"}",
      R"({"page":1,"zzz":[1,2}})",
  };
  for (const std::string& text : texts) {
    auto streamed = record_from_text<Sample>(text);
    auto tree = parse(text);
    auto read = tree ? read_record<Sample>(*tree) : std::expected<Sample, JsonError>(std::unexpected(tree.error()));
    ASSERT_EQ(streamed.has_value(), read.has_value()) << text;
    if (read) {
      EXPECT_EQ(record_to_text(*streamed), record_to_text(*read)) << text;
    } else {
      EXPECT_EQ(streamed.error().message, read.error().message) << text;
    }
  }
}

// ... and it does take the records it was made for.
TEST(RecordTest, StreamingReaderTakesWellFormedRecords) {
  for (const char* text : {R"({"zzz":[1,{"a":2}],"page":3})", R"([4,5,"x","n",[9],{"b":1,"a":[{"c":1}]}])"}) {
    Sample sample;
    EXPECT_TRUE(stream_into(text, Slot{sink_for<Sample>(), &sample})) << text;
  }
  Sample sample;
  ASSERT_TRUE(stream_into(R"({"page":1,"raw":{"b":1,"a":2,"b":3}})", Slot{sink_for<Sample>(), &sample}));
  EXPECT_EQ(sample.raw.text(), R"({"a":2,"b":3})");
  for (const char* text : {R"({"page":1,"page":1})", R"({"label":"x"})", R"({"page":1} x)"})
    EXPECT_FALSE(stream_into(text, Slot{sink_for<Sample>(), &sample})) << text;
}

// A JSON column is checked for UTF-8 only when it does not read, which is sound only if the JSON reader
// takes exactly the strings that are UTF-8: every one of up to three bytes, four-byte ones around the limits.
TEST(ValueTest, TakesExactlyTheStringsThatAreUtf8) {
  auto check = [](const std::string& bytes) {
    bool plain = static_cast<unsigned char>(bytes[0]) >= 0x20 && bytes.find_first_of("\"\\") == std::string::npos;
    for (char c : bytes) plain &= static_cast<unsigned char>(c) >= 0x20;
    if (!plain) return;
    ASSERT_EQ(parse("\"" + bytes + "\"").has_value(), text::is_valid_utf8(bytes)) << ::testing::PrintToString(bytes);
  };
  for (int a = 0x20; a < 0x100; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0x20; b < 0x100; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
      if (a >= 0xE0 && a <= 0xEF)
        for (int c = 0x70; c < 0xD0; ++c) check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      if (a >= 0xF0)
        for (int c : {0x7F, 0x80, 0xBF, 0xC0})
          for (int d : {0x7F, 0x80, 0xBF, 0xC0})
            check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
    }
  }
}

TEST(RawJsonTest, OrdersMembersByNameAndLastDuplicateWins) {
  auto raw = RawJson::parse(R"({"b":{"y":1,"x":2},"a":1,"é":0,"Z":0,"a":3})").value();
  EXPECT_EQ(raw.text(), R"({"Z":0,"a":3,"b":{"x":2,"y":1},"é":0})");
}

TEST(RawJsonTest, ComparesAsJsonValues) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"([1,2])", R"([2,1])", false},
      {"1", "1.0", false},
      {"1.0", "1.00", true},
      {"0", "-0", true},
      {"-1", "-1.0", false},
      {"18446744073709551615", "18446744073709551615", true},
      {"9223372036854775807", "9223372036854775807.0", false},
      {R"("a")", R"("a")", true},
      {R"("a")", R"("A")", false},
      {"null", "null", true},
      {"null", "false", false},
      {"true", "true", true},
      {"[]", "{}", false},
      {"1e400", "1e400", true},
      {"-1E+400", "-1E+400", true},
      {"1e400", "2e400", false},
      {"1e400", "1e308", false},
  };
  for (const auto& c : cases) {
    auto a = RawJson::parse(c.a).value();
    auto b = RawJson::parse(c.b).value();
    EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
    // What is written reads back equal.
    EXPECT_EQ(RawJson::parse(a.text()).value(), a) << c.a;
  }
}

// Infinity has no JSON form: a number beyond the double range is written back as it came.
TEST(ValueTest, NumbersBeyondTheDoubleRangeKeepTheirText) {
  EXPECT_EQ(to_text(parse(R"({"a":[1e400,-1E+400,1e308,12345678901234567890e380]})").value()),
            R"({"a":[1e400,-1E+400,1e+308,12345678901234567890e380]})");
  EXPECT_EQ(describe(parse("1e400").value()), "floating point `1e400`");
}

TEST(ValueTest, RejectsWhatIsNotOneJsonDocument) {
  for (const char* text : {"", " ", "{", "[1,]", "{\"a\":1,}", "01", "nan", "1 2", "\"\xff\"", "// c\n1"})
    EXPECT_FALSE(parse(text)) << text;
  EXPECT_TRUE(parse(" {\"a\" : [ 1 , 2 ] } \n"));
  std::string deep(129, '[');
  deep += std::string(129, ']');
  EXPECT_FALSE(parse(deep));
}

TEST(ValueTest, StopsAtTheValueLimitCountingEveryScalarArrayAndObject) {
  std::string_view text = R"([1,[2,"x"],{"a":null,"b":{}}])";  // 8 values; member names do not count
  EXPECT_TRUE(parse(text, 8));
  auto over = parse(text, 7);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().text().starts_with("more than 7 values at byte ")) << over.error().text();
  EXPECT_FALSE(parse("0", 0));
}

}  // namespace
}  // namespace tarn::lib::json
