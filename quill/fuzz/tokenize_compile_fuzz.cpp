// libFuzzer target for `tokenize` and `compile_template` (built and run by quill/fuzz/run, not by CMake/CI).
//
// The input is split at the byte 0x1E into up to four templates: the page, "base.html", "part.html" and
// "sub/x.html", all registered as Named templates in a fresh runtime whose working folder is an empty
// temporary folder, so extend and include tags between them resolve. It checks that
//  - tokenize never crashes and every token is a slice of the one shared text, in text order;
//  - compile_template never crashes and gives either a result or an error with a text;
//  - whenever every registered template holds only text, comments, blocks and extend tags (no Lua code of
//    the input is ever run), the compiled code loads and renders, and a page without parent renders to
//    exactly its text tokens (long-string levels and carriage returns).
// Inputs that could name a file outside the temporary folder ("..", an absolute path) are skipped, so the
// fuzzer never reads a device or a FIFO.
#include "quill/quill.hpp"
#include "util/text/unicode.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

using namespace tarn::quill;

namespace {

std::string g_dir;

void enter_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quill_fuzz_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr || ::chdir(tmpl.c_str()) != 0) std::abort();
  g_dir = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
}

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz invariant violated: %s\n%s\n", what, detail.c_str());
  std::abort();
}

bool only_safe_tokens(const Template& t) {
  for (const auto& tok : t.tokens) {
    switch (tok.kind) {
      case TokenKind::Text:
      case TokenKind::Comment:
      case TokenKind::Block:
      case TokenKind::EndBlock:
      case TokenKind::Extend:
        break;
      default:
        return false;
    }
  }
  return true;
}

void check_slices(const Template& t) {
  const char* begin = t.source->data();
  const char* end = begin + t.source->size();
  const char* last = begin;
  for (const auto& tok : t.tokens) {
    if (tok.text.data() != nullptr && !tok.text.empty()) {
      if (tok.text.data() < last || tok.text.data() + tok.text.size() > end) fail("token text outside the source");
      last = tok.text.data();
    }
    if (!tok.extra.empty() && (tok.extra.data() < begin || tok.extra.data() + tok.extra.size() > end)) {
      fail("token extra outside the source");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool entered = (enter_temp_dir(), true);
  (void)entered;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find("..") != std::string_view::npos || input.find("(\"/") != std::string_view::npos ||
      input.find("(\"\\") != std::string_view::npos) {
    return 0;
  }

  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (parts.size() < 3) {
    std::size_t sep = input.find('\x1e', pos);
    if (sep == std::string_view::npos) break;
    parts.emplace_back(input.substr(pos, sep - pos));
    pos = sep + 1;
  }
  parts.emplace_back(input.substr(pos));

  // The tokenizer alone.
  for (const auto& part : parts) {
    auto t = tokenize(share_text(part));
    if (t) {
      check_slices(**t);
    } else if (t.error().text().empty()) {
      fail("empty error text");
    }
  }

  auto rt = TemplateRuntime::create();
  if (!rt) fail("create", rt.error().text());
  static const char* names[] = {"base.html", "part.html", "sub/x.html"};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    (void)add_template(*rt, TemplateSource::named(normalize_template_path(names[i - 1]), parts[i]));
  }
  TemplatePath page = normalize_template_path("page.html");
  auto compiled = compile_template(*rt, TemplateSource::named(page, parts[0]));
  if (!compiled) {
    if (compiled.error().text().empty()) fail("empty error text");
    return 0;
  }
  if (compiled->code->empty() || compiled->name->empty()) fail("empty compile result");

  bool safe = true;
  for (const auto& [path, tpl] : rt->registered) safe = safe && only_safe_tokens(*tpl);
  if (!safe) return 0;
  auto html = rt->render(*compiled, Value::object());
  if (!html) {
    // Only invalid UTF-8 in the input may fail a render of text alone.
    bool utf8 = true;
    for (const auto& [path, tpl] : rt->registered) utf8 = utf8 && tarn::text::is_valid_utf8(*tpl->source);
    if (utf8) fail("a text-only template failed to render", html.error().text() + "\n" + *compiled->code);
    return 0;
  }
  const Template& t = *rt->registered.at(page);
  if (t.tokens.empty() || t.tokens.front().kind != TokenKind::Extend) {
    std::string expected;
    for (const auto& tok : t.tokens) {
      if (tok.kind == TokenKind::Text) expected += tok.text;
    }
    if (*html != expected) fail("a text-only page rendered differently", *compiled->code);
  }
  return 0;
}
