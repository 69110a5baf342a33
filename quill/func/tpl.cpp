/*
 * Splits a template's text into tokens whose views point into the shared text the Template keeps
 * in `source`. An extend tag counts only at the very first byte. The rest is text runs and tags,
 * each read by a parse_* helper that returns the token and the remaining input. At each "{"
 * tokenize tries the tags in a fixed order. A "{" that starts no tag either fails the whole parse
 * or begins a short text run.
 */
#include "quill/func/tpl.hpp"

#include "util/text/unicode.hpp"

namespace tarn::quill {

namespace {

// The extend tag must match byte for byte: one space, double quotes and no surrounding whitespace,
// so a leading byte order mark or blank line stops it from being recognised.
constexpr std::string_view kExtendOpen = "{| extend(\"";
constexpr std::string_view kExtendClose = "\") |}";

// The first field is trimmed and the second is the raw slice; "{| block main |}" gives "main" for
// both. A name of only spaces yields no token.
std::optional<ParseStep> parse_named(std::string_view input, std::string_view open, TokenKind kind) {
  auto m = parse_between(input, open, " |}");
  if (!m) return std::nullopt;
  std::string_view name = text::trim(m->first);
  if (name.empty()) return std::nullopt;
  return ParseStep{{kind, name, m->first}, m->second};
}

// The close is the first one after the open, so tags don't nest: "{{ a }} b }}" ends at the first
// "}}".
std::optional<ParseStep> parse_between_token(std::string_view input, std::string_view open, std::string_view close,
                                             TokenKind kind) {
  auto m = parse_between(input, open, close);
  if (!m) return std::nullopt;
  return ParseStep{{kind, m->first, {}}, m->second};
}

}  // namespace

SharedText share_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

SharedText share_static_text(const std::string& text) {
  // The result owns nothing, so `text` must outlive every template and token made from it.
  return SharedText(SharedText(), &text);  // aliasing an empty owner: refers, never frees
}

// After a "{" that starts no tag, these characters end the text run; if one directly follows the
// "{", tokenizing fails.
bool is_reserved_char(char c) {
  switch (c) {
    case '{':
    case '=':
    case '[':
    case '|':
    case '#':
    case '%':
    case '*':
    case '(':
    case '/':
    case '+':
    case '?':
    case '!':
    case '$':
    case '@':
    case '<':
    case '>':
    case '-':
    case '~':
    case '^':
    case '`':
    case '"':
    case '\'':
    case '.':
    case ',': return true;
    default: return false;
  }
}

std::optional<std::pair<std::string_view, std::string_view>> parse_between(std::string_view input,
                                                                           std::string_view open,
                                                                           std::string_view close) {
  if (!input.starts_with(open)) return std::nullopt;
  std::string_view after = input.substr(open.size());
  std::size_t at = after.find(close);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{after.substr(0, at), after.substr(at + close.size())};
}

std::optional<ParseStep> parse_block_start(std::string_view input) {
  return parse_named(input, "{| block ", TokenKind::Block);
}

std::optional<ParseStep> parse_block_end(std::string_view input) {
  return parse_named(input, "{| end block ", TokenKind::EndBlock);
}

// The path is the text between the first two quotes, and the arguments are whatever follows a
// comma, left unparsed: {| include("nav.html", x=1) |} gives "nav.html" and " x=1". The first ")
// |}" ends the tag, even if it falls inside the arguments.
std::optional<ParseStep> parse_include(std::string_view input) {
  auto m = parse_between(input, "{| include(", ") |}");
  if (!m) return std::nullopt;
  std::string_view inner = m->first;
  if (!inner.starts_with('"')) return std::nullopt;
  std::size_t quote = inner.find('"', 1);
  if (quote == std::string_view::npos) return std::nullopt;
  std::string_view path = inner.substr(1, quote - 1);
  std::string_view after = inner.substr(quote + 1);  // nothing, or "," ARGS
  std::string_view args;
  if (after.empty()) {
    args = after;  // an empty slice at the end of the inner text
  } else if (after.front() == ',') {
    args = after.substr(1);
  } else {
    return std::nullopt;
  }
  return ParseStep{{TokenKind::Include, path, args}, m->second};
}

std::optional<ParseStep> parse_comment(std::string_view input) {
  auto m = parse_between(input, "{#", "#}");
  if (!m) return std::nullopt;
  // The empty slices start at the comment body, so their data still points into the source text.
  std::string_view none = m->first.substr(0, 0);
  return ParseStep{{TokenKind::Comment, none, none}, m->second};
}

std::expected<SharedTemplate, TemplateError> tokenize(SharedText text) {
  auto tpl = std::make_shared<Template>();
  tpl->source = std::move(text);
  tpl->tokens.reserve(8);
  // A null text gives a template with no tokens.
  if (!tpl->source) return tpl;
  const std::string_view all = *tpl->source;
  std::string_view rest = all;

  // A parent declaration counts only at the very first byte.
  if (auto m = parse_between(rest, kExtendOpen, kExtendClose)) {
    // The parent path is kept as written, untrimmed; add_template resolves it.
    tpl->tokens.push_back({TokenKind::Extend, m->first, {}});
    rest = m->second;
  }

  while (!rest.empty()) {
    // Text runs up to the next "{".
    if (rest.front() != '{') {
      // Outside a "{" the reserved characters are plain text; a run ends only at the next "{".
      std::size_t brace = rest.find('{');
      std::size_t n = brace == std::string_view::npos ? rest.size() : brace;
      tpl->tokens.push_back({TokenKind::Text, rest.substr(0, n), {}});
      rest.remove_prefix(n);
      continue;
    }
    // At a "{" the tags are tried in a fixed order, and the first that reads takes it.
    std::optional<ParseStep> step = parse_between_token(rest, "{{", "}}", TokenKind::Escaped);
    if (!step) step = parse_between_token(rest, "{=", "=}", TokenKind::Raw);
    if (!step) step = parse_between_token(rest, "{[", "]}", TokenKind::Code);
    if (!step) step = parse_block_start(rest);
    if (!step) step = parse_block_end(rest);
    if (!step) step = parse_include(rest);
    if (!step) step = parse_comment(rest);
    if (step) {
      tpl->tokens.push_back(step->token);
      rest = step->rest;
      continue;
    }
    // No tag reads: a "{|" with a "|}" after it is a tag written wrong, and a "{" at the end or before a
    // reserved character fails too; any other "{" starts text that runs to the next reserved character.
    if (rest.starts_with("{|") && rest.find("|}", 2) != std::string_view::npos) {
      // The error carries all the remaining text, starting at the "{|".
      return std::unexpected(TemplateError::Parse{TemplateError::Parse::Kind::Fail, std::string(rest)});
    }
    if (rest.size() == 1 || is_reserved_char(rest[1])) {
      // For example "{-" or a trailing "{" fails here, and the error carries the text after the
      // "{".
      return std::unexpected(TemplateError::Parse{TemplateError::Parse::Kind::TakeTill1, std::string(rest.substr(1))});
    }
    // A "{" before an ordinary character, as in "{abc.def", starts a text run "{abc". Because "{"
    // is itself reserved, the run also stops at the next "{".
    std::size_t n = 1;
    while (n < rest.size() && !is_reserved_char(rest[n])) ++n;
    tpl->tokens.push_back({TokenKind::Text, rest.substr(0, n), {}});
    rest.remove_prefix(n);
  }
  return tpl;
}

}  // namespace tarn::quill
