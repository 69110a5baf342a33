#include "tarn_lib/db/json/record.hpp"

#include <gtest/gtest.h>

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
      R"("text")", R"(12)", R"(true)", R"(null)",
      R"({"page":1} x)",                      // not JSON
  };
  for (const char* text : bad) EXPECT_FALSE(record_from_text<Sample>(text)) << text;
  EXPECT_TRUE(record_from_text<Sample>(R"({"page":4294967295,"interval":-9223372036854775808})"));
}

TEST(RecordTest, WritesCompactInDeclarationOrderLeavingOutOmittedMembers) {
  Sample s;
  s.page = 2;
  s.label = "a\"b\n\x01é";
  s.raw = RawJson::parse(R"({"b":1,"a":[true,null,-1.5,1e300,2.0]})").value();
  EXPECT_EQ(record_to_text(s),
            R"({"page":2,"interval":1000,"label":"a\"b\n\u0001é","inner":{"n":7},"raw":{"a":[true,null,-1.5,1e+300,2.0],"b":1}})");
  s.note = "n";
  auto back = record_from_text<Sample>(record_to_text(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->note, "n");
  EXPECT_EQ(back->label, s.label);
  EXPECT_EQ(back->raw, s.raw);
  EXPECT_EQ(record_to_text(*back), record_to_text(s));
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
