// the tokenizer cases as one table.
#include "quill/func/tpl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarn::quill {
namespace {

using K = TokenKind;
using P = TemplateError::Parse::Kind;

// One expected token: `text` is the token's main slice, the trimmed name for Block and EndBlock or
// the path for Include and Extend, and `extra` is the secondary slice, the name as written for
// Block and EndBlock or the arguments after the comma for Include, left empty where the tokenizer
// gives none.
struct Tok {
  K kind;
  std::string text;
  std::string extra;
};

// One case: the template text, and either the tokens or the parse error's text (when `error` is set).
struct Case {
  std::string name;
  std::string input;
  std::vector<Tok> tokens;
  std::string error;  // the error's text(); empty for a success
};

// Maps a kind to its name by indexing with the enum value, so the array order must match the
// values that Tokenize.KindValues pins to 0 through 8; comparing names instead of raw enum values
// makes a mismatch print a readable kind.
std::string kind_name(K k) {
  static const char* names[] = {"Text", "Escaped", "Raw", "Code", "Block", "EndBlock", "Include", "Extend", "Comment"};
  return names[static_cast<int>(k)];
}

// Builds the expected message by formatting a Parse error through the same text() that tokenize's
// errors use, so each case only states the error kind and the input left unparsed.
std::string err(P kind, std::string_view input) {
  return TemplateError(TemplateError::Parse{kind, std::string(input)}).text();
}

constexpr char kDebugInput[] = "{{\t\r\n\0\"\\中\u0301\x01\x7f\u200b";

// Built once on first call: the hand-written table, then a copy extended with one generated case
// per reserved and per non-reserved character.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Texts and blanks.
      {"empty", "", {}, ""},
      {"no brace", "plain text\n", {{K::Text, "plain text\n", ""}}, ""},
      {"brace pair as text", "a {b} c", {{K::Text, "a ", ""}, {K::Text, "{b} c", ""}}, ""},
      {"empty braces", "{}", {{K::Text, "{}", ""}}, ""},
      {"css", "p { color: red; }", {{K::Text, "p ", ""}, {K::Text, "{ color: red; }", ""}}, ""},
      {"literal brace stops at reserved", "{a.b}", {{K::Text, "{a", ""}, {K::Text, ".b}", ""}}, ""},
      {"texts not merged", "a{b", {{K::Text, "a", ""}, {K::Text, "{b", ""}}, ""},
      {"brace then newline", "{\n}", {{K::Text, "{\n}", ""}}, ""},
      {"brace then cjk", "{中}", {{K::Text, "{中}", ""}}, ""},
      // Each tag form.
      {"escaped", "{{ x }}", {{K::Escaped, " x ", ""}}, ""},
      {"escaped empty", "{{}}", {{K::Escaped, "", ""}}, ""},
      {"escaped ends at first close", "{{ '}}' }}", {{K::Escaped, " '", ""}, {K::Text, "' }}", ""}}, ""},
      {"raw", "{= ctx.html =}", {{K::Raw, " ctx.html ", ""}}, ""},
      {"code",
       "{[ for i = 1, 3 do ]}x{[ end ]}",
       {{K::Code, " for i = 1, 3 do ", ""}, {K::Text, "x", ""}, {K::Code, " end ", ""}},
       ""},
      {"block", "{| block main |}", {{K::Block, "main", "main"}}, ""},
      {"block blanks trimmed", "{| block  main  |}", {{K::Block, "main", " main "}}, ""},
      {"block unicode white space trimmed",
       "{| block \u3000main\u00a0 |}",
       {{K::Block, "main", "\u3000main\u00a0"}},
       ""},
      {"end block", "{| end block main |}", {{K::EndBlock, "main", "main"}}, ""},
      {"include", "{| include(\"x.html\") |}", {{K::Include, "x.html", ""}}, ""},
      {"include args", "{| include(\"x.html\", { a = 1 }) |}", {{K::Include, "x.html", " { a = 1 }"}}, ""},
      {"include comma only", "{| include(\"x.html\",) |}", {{K::Include, "x.html", ""}}, ""},
      {"include path not trimmed", "{| include(\" x \") |}", {{K::Include, " x ", ""}}, ""},
      {"extend", "{| extend(\"base.html\") |}rest", {{K::Extend, "base.html", ""}, {K::Text, "rest", ""}}, ""},
      {"extend path not trimmed", "{| extend(\" ../b.html\") |}", {{K::Extend, " ../b.html", ""}}, ""},
      {"comment", "{# any {{ text #}", {{K::Comment, "", ""}}, ""},
      {"bar tag inside comment", "{# {| foo |} #}", {{K::Comment, "", ""}}, ""},
      {"mixed",
       "<p>{{ a }}</p>{= b =}",
       {{K::Text, "<p>", ""}, {K::Escaped, " a ", ""}, {K::Text, "</p>", ""}, {K::Raw, " b ", ""}},
       ""},
      // Complete but unrecognised bar tags: Fail.
      {"extend not at start", " {| extend(\"b.html\") |}", {}, err(P::Fail, "{| extend(\"b.html\") |}")},
      {"extend after line", "\n{| extend(\"b.html\") |}", {}, err(P::Fail, "{| extend(\"b.html\") |}")},
      {"extend after bom", "\xEF\xBB\xBF{| extend(\"b.html\") |}", {}, err(P::Fail, "{| extend(\"b.html\") |}")},
      {"extend empty path", "{| extend(\") |}", {}, err(P::Fail, "{| extend(\") |}")},
      {"block empty name", "{| block |}", {}, err(P::Fail, "{| block |}")},
      {"block blank name", "{| block   |}x", {}, err(P::Fail, "{| block   |}x")},
      {"block without blanks", "{|block main|}", {}, err(P::Fail, "{|block main|}")},
      {"block two blanks before close kept", "{| block main  |}", {{K::Block, "main", "main "}}, ""},
      {"block blank inside opening", "{ | block main |}", {{K::Text, "{ ", ""}, {K::Text, "| block main |}", ""}}, ""},
      {"include blank before comma",
       "{| include(\"x.html\" , 1) |}",
       {},
       err(P::Fail, "{| include(\"x.html\" , 1) |}")},
      {"include single quotes", "{| include('x.html') |}", {}, err(P::Fail, "{| include('x.html') |}")},
      {"include blank before quote", "{| include( \"x.html\") |}", {}, err(P::Fail, "{| include( \"x.html\") |}")},
      {"unknown bar tag", "a{| foo |}b", {}, err(P::Fail, "{| foo |}b")},
      // Unterminated openings and reserved characters: TakeTill1.
      {"escaped unterminated", "{{ x", {}, err(P::TakeTill1, "{ x")},
      {"raw unterminated", "{= x", {}, err(P::TakeTill1, "= x")},
      {"code unterminated", "{[ x", {}, err(P::TakeTill1, "[ x")},
      {"comment unterminated", "{# x", {}, err(P::TakeTill1, "# x")},
      {"bar without close", "{| foo", {}, err(P::TakeTill1, "| foo")},
      {"bar close overlapping", "{|}", {}, err(P::TakeTill1, "|}")},
      {"lone brace at end", "abc{", {}, err(P::TakeTill1, "")},
      {"lone brace", "{", {}, err(P::TakeTill1, "")},
      {"json object", "var o = {\"a\": 1};", {}, err(P::TakeTill1, "\"a\": 1};")},
      // The rendering of the unparsed input.
      {"debug rendering",
       std::string(kDebugInput, sizeof kDebugInput - 1),
       {},
       "Parsing Error: Error { input: \"{\\t\\r\\n\\0\\\"\\\\中\\u{301}\\u{1}\\u{7f}\\u{200b}\", code: TakeTill1 }"},
  };
  // Copies the table and appends the generated cases inside an immediately run lambda, so the
  // generated list is computed only once and the static stays const.
  static const std::vector<Case> with_reserved = [] {
    std::vector<Case> all = table;
    // Each of the 24 reserved characters right after a "{" that opens no tag: TakeTill1 from that character.
    for (char c : std::string("{=[|#%*(/+?!$@<>-~^`\"'.,")) {
      // The expected unparsed input is the reserved character plus "x", because the opening brace
      // is already consumed when the error is raised; for "{" itself this is the unterminated
      // "{{x".
      std::string rest = std::string(1, c) + "x";
      all.push_back({std::string("reserved ") + c, "{" + rest, {}, err(P::TakeTill1, rest)});
    }
    // Characters that are not reserved: the brace starts literal text up to the next reserved character.
    for (char c : std::string("})]:; \t\naZ9_&")) {
      // A non-reserved character after "{" keeps the brace as literal text, which stops before
      // ".", a reserved character, so "{cx.y" yields the two Text tokens "{cx" and ".y".
      std::string text = std::string("{") + c + "x";
      all.push_back({std::string("not reserved ") + c, text + ".y", {{K::Text, text, ""}, {K::Text, ".y", ""}}, ""});
    }
    return all;
  }();
  return with_reserved;
}

// Error cases check only the rendered error text; success cases check the token count first, then
// kind, text and extra of each token in order.
TEST(Tokenize, Table) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The input is wrapped in shared text because tokens are slices of that buffer rather than
    // copies.
    auto result = tokenize(share_text(c.input));
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().text();
    const Template& t = **result;
    // Asserting the count first keeps the loop below from indexing past the end of either list.
    ASSERT_EQ(t.tokens.size(), c.tokens.size());
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(kind_name(t.tokens[i].kind), kind_name(c.tokens[i].kind));
      EXPECT_EQ(t.tokens[i].text, c.tokens[i].text);
      EXPECT_EQ(t.tokens[i].extra, c.tokens[i].extra);
    }
  }
}

// Fail reports from the "{|" of the unrecognised tag to the end of input, while TakeTill1 reports
// from just after the opening brace; a trailing lone brace leaves an empty input.
TEST(Tokenize, TheTwoErrorKindsRenderExactly) {
  EXPECT_EQ(tokenize(share_text("<p>{| end |}</p>")).error().text(),
            "Parsing Error: Error { input: \"{| end |}</p>\", code: Fail }");
  EXPECT_EQ(tokenize(share_text("{{ x")).error().text(), "Parsing Error: Error { input: \"{ x\", code: TakeTill1 }");
  EXPECT_EQ(tokenize(share_text("x{")).error().text(), "Parsing Error: Error { input: \"\", code: TakeTill1 }");
}

TEST(Tokenize, EveryReservedCharacterAfterABraceFails) {
  const std::string reserved = "{=[|#%*(/+?!$@<>-~^`\"'.,";
  // Pins the count so the list here stays equal to the one generated in cases() and to what
  // is_reserved_char accepts.
  ASSERT_EQ(reserved.size(), 24u);
  for (char c : reserved) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_TRUE(is_reserved_char(c));
    std::string text = std::string("{") + c + "zz";
    auto r = tokenize(share_text(text));
    ASSERT_FALSE(r.has_value());
    const auto* p = r.error().get_if<TemplateError::Parse>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, P::TakeTill1);
    // substr(1) drops the brace: for "{=zz" the error input is "=zz".
    EXPECT_EQ(p->input, text.substr(1));
  }
  // Not reserved: the literal text runs from the brace to the next reserved character.
  for (char c : std::string("})]:; \t\naZ09_&")) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_FALSE(is_reserved_char(c));
    std::string text = std::string("{") + c + "zz.";
    auto r = tokenize(share_text(text));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ((*r)->tokens.size(), 2u);
    // The first token is the brace, the character and "zz", four bytes, ending right before the
    // reserved ".".
    EXPECT_EQ((*r)->tokens[0].text, text.substr(0, 4));
    EXPECT_EQ((*r)->tokens[1].text, ".");
  }
}

// Checks that the Template keeps the very buffer it was given and that every token's text and
// extra point inside it.
TEST(Tokenize, TokensAreSlicesOfTheOneSharedText) {
  auto text =
      share_text("{| extend(\"b.html\") |}<a>{{ x }}{| block m |}{| include(\"p.html\", {}) |}{| end block m |}");
  auto r = tokenize(text);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->source.get(), text.get());
  const char* begin = text->data();
  const char* end = begin + text->size();
  for (const auto& t : (*r)->tokens) {
    // A pointer range check, so a token copied into its own storage would fail even with equal
    // contents.
    EXPECT_TRUE(t.text.data() >= begin && t.text.data() + t.text.size() <= end);
    if (!t.extra.empty()) {
      EXPECT_TRUE(t.extra.data() >= begin && t.extra.data() + t.extra.size() <= end);
    }
  }
  // The token list outlives every other owner of the text.
  text.reset();
  EXPECT_EQ((*r)->tokens[2].text, " x ");
}

// The numeric values are fixed because kind_name indexes by them, and the static_assert pins the
// enum's underlying type to eight bytes.
TEST(Tokenize, KindValues) {
  EXPECT_EQ(static_cast<std::uint64_t>(K::Text), 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(K::Escaped), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(K::Raw), 2u);
  EXPECT_EQ(static_cast<std::uint64_t>(K::Code), 3u);
  EXPECT_EQ(static_cast<std::uint64_t>(K::Block), 4u);
  EXPECT_EQ(static_cast<std::uint64_t>(K::EndBlock), 5u);
  EXPECT_EQ(static_cast<std::uint64_t>(K::Include), 6u);
  EXPECT_EQ(static_cast<std::uint64_t>(K::Extend), 7u);
  EXPECT_EQ(static_cast<std::uint64_t>(K::Comment), 8u);
  static_assert(sizeof(K) == 8);
}

// Each parser answers the inner slice together with the rest after the closing delimiter;
// parse_include takes the arguments right after the comma, so "x" with no blank, and the block
// parsers refuse an empty name.
TEST(Tokenize, ParsersAnswerTheRestAfterTheClosingDelimiter) {
  auto b = parse_between("{{ a }}tail", "{{", "}}");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first, " a ");
  EXPECT_EQ(b->second, "tail");
  EXPECT_FALSE(parse_between("{{ a", "{{", "}}"));
  auto inc = parse_include("{| include(\"a\",x) |}!");
  ASSERT_TRUE(inc);
  EXPECT_EQ(inc->token.text, "a");
  EXPECT_EQ(inc->token.extra, "x");
  EXPECT_EQ(inc->rest, "!");
  EXPECT_FALSE(parse_block_start("{| block  |}"));
  EXPECT_FALSE(parse_block_end("{| end block |}"));
  auto c = parse_comment("{##}z");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rest, "z");
}

// A block name holding a truncated UTF-8 sequence is kept as raw bytes, and "{" before 0xFF is
// literal text since 0xFF is not reserved; in an error, the invalid byte is rendered as the
// three-byte UTF-8 replacement character.
TEST(Tokenize, BytesThatAreNotUtf8AreSafe) {
  auto r = tokenize(share_text(std::string("{| block \xE2\x85 |}{| end block \xE2\x85 |}{\xff")));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->tokens[0].text, "\xE2\x85");
  auto e = tokenize(share_text(std::string("{{\xff")));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "Parsing Error: Error { input: \"{\xEF\xBF\xBD\", code: TakeTill1 }");
}

}  // namespace
}  // namespace tarn::quill
