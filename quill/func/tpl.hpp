// The quill template language and its tokenizer.
//
// `tokenize` turns the text of one template into a `Template`: a flat list of `TemplateToken` values in text
// order whose texts are slices (string_views) of the template's one shared text. The text never moves: it is
// held by a shared_ptr inside the Template, so a token stays valid as long as its Template (or a copy of it)
// lives. Templates are immutable once built and shared as SharedTemplate.
//
// The tags (delimiters matched byte for byte, each ending at the first occurrence of its closing delimiter):
//   {{ EXPR }}                      Escaped   text = EXPR verbatim
//   {= EXPR =}                      Raw       text = EXPR verbatim
//   {[ CODE ]}                      Code      text = CODE verbatim
//   {| block NAME |}                Block     text = NAME trimmed of Unicode white space, extra = untrimmed
//   {| end block NAME |}            EndBlock  text = NAME trimmed, extra = untrimmed
//   {| include("PATH"[,ARGS]) |}    Include   text = PATH, extra = ARGS verbatim (empty when absent)
//   {| extend("PATH") |}            Extend    text = PATH; only at the very first byte of the text
//   {# ANY #}                       Comment
// Everything else is Text. Consecutive Text tokens are not merged.
//
// Pure functions, safe from any thread.
#pragma once

#include "quill/func/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::quill {

enum class TokenKind : std::uint64_t {
  Text = 0,
  Escaped = 1,
  Raw = 2,
  Code = 3,
  Block = 4,
  EndBlock = 5,
  Include = 6,
  Extend = 7,
  Comment = 8,
};

struct TemplateToken {
  TokenKind kind = TokenKind::Text;
  std::string_view text;   // slice of the template's source
  std::string_view extra;  // slice of the source: Block, EndBlock (untrimmed name), Include (ARGS) only

  bool operator==(const TemplateToken&) const = default;
};

struct Template {
  std::vector<TemplateToken> tokens;
  std::shared_ptr<const std::string> source;  // the one copy of the text every token points into
};

using SharedText = std::shared_ptr<const std::string>;
using SharedTemplate = std::shared_ptr<const Template>;

// A shared text holding `text` (moved in).
SharedText share_text(std::string text);
// A shared text that refers to `text` without owning it, for texts of static storage (built-in templates).
SharedText share_static_text(const std::string& text);

// Tokenizes one template. Errors: TemplateError::Parse (kinds Fail and TakeTill1).
std::expected<SharedTemplate, TemplateError> tokenize(SharedText text);

// ---- The token parsers used by `tokenize`, each given the remaining text at a "{". ----

// What a parser matched: the token and the remaining text after its closing delimiter.
struct ParseStep {
  TemplateToken token;
  std::string_view rest;
};

// `open`, the text up to the first occurrence of `close` after it, then `close`: the inner text (untouched)
// and the rest; no match when `input` does not begin with `open` or `close` never occurs after it.
std::optional<std::pair<std::string_view, std::string_view>> parse_between(std::string_view input,
                                                                           std::string_view open,
                                                                           std::string_view close);
std::optional<ParseStep> parse_block_start(std::string_view input);  // "{| block " NAME " |}"
std::optional<ParseStep> parse_block_end(std::string_view input);    // "{| end block " NAME " |}"
std::optional<ParseStep> parse_include(std::string_view input);      // "{| include(" "PATH" [,ARGS] ") |}"
std::optional<ParseStep> parse_comment(std::string_view input);      // "{#" ANY "#}"

// True for the 24 reserved characters: {=[|#%*(/+?!$@<>-~^ ` " ' . ,
bool is_reserved_char(char c);

}  // namespace tarn::quill
