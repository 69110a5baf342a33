// libFuzzer target for `tokenize`, `compile_template` and the sandboxed render (built and run by
// quill/fuzz/run, not by CMake/CI).
//
// The input is split at the byte 0x1E into up to four templates: the page, "base.html", "part.html" and
// "sub/x.html", registered as Named templates below templates/ of a temporary working folder, so extend and
// include tags between them resolve; any other path an input names goes to the disk through the engine's
// confinement (the folder also holds a file outside templates/, and a FIFO and a link to it inside). It checks
// that
//  - tokenize never crashes and every token is a slice of the one shared text, in text order;
//  - compile_template never crashes and gives either a result or an error with a text;
//  - every compiled page renders under the default limits, code tags included: the page or an error with a
//    text, within the time limit (and a margin for unwinding and closing the state) and the memory cap (a read
//    that blocked on the FIFO would show as a time-out);
//  - whenever every registered template holds only text, comments, blocks and extend tags, the page renders,
//    and a page without parent renders to exactly its text tokens (long-string levels and carriage returns).
#include "quill/quill.hpp"
#include "util/text/unicode.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarn::quill;

namespace {

std::string g_dir;

void enter_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quill_fuzz_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr || ::chdir(tmpl.c_str()) != 0) std::abort();
  g_dir = tmpl;
  std::filesystem::create_directories("templates/sub");
  std::FILE* f = std::fopen("secret.txt", "w");
  if (f == nullptr) std::abort();
  std::fputs("return 'secret words'", f);
  std::fclose(f);
  if (::mkfifo("templates/fifo.html", 0600) != 0) std::abort();
  std::filesystem::create_symlink("../secret.txt", "templates/secret.html");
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
      case TokenKind::Extend: break;
      default: return false;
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

  const RenderLimits& limits = RenderLimits::defaults();
  auto started = std::chrono::steady_clock::now();
  std::optional<TemplateRuntime> rt;
  if (auto created = TemplateRuntime::create(limits)) {
    rt.emplace(std::move(*created));
  } else {
    fail("create", created.error().text());
  }
  static const char* names[] = {"templates/base.html", "templates/part.html", "templates/sub/x.html"};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    (void)add_template(*rt, TemplateSource::named(normalize_template_path(names[i - 1]), parts[i]));
  }
  TemplatePath page = normalize_template_path("templates/page.html");
  auto compiled = compile_template(*rt, TemplateSource::named(page, parts[0]));
  if (!compiled) {
    if (compiled.error().text().empty()) fail("empty error text");
    return 0;
  }
  if (compiled->code->empty() || compiled->name->empty()) fail("empty compile result");
  if (compiled->code->size() > limits.code_bytes) fail("code over its bound");

  bool safe = true;
  bool utf8 = true;
  for (const auto& [path, tpl] : rt->registered) {
    safe = safe && only_safe_tokens(*tpl);
    utf8 = utf8 && tarn::text::is_valid_utf8(*tpl->source);
  }
  auto html = rt->render(*compiled, Value::object({{"name", "fuzz"}, {"list", Value::array({1, "two"})}}));
  if (rt->memory_used() > limits.memory_bytes) fail("memory over the cap");
  SharedTemplate t = rt->registered.at(page);
  rt.reset();
  auto took = std::chrono::steady_clock::now() - started;
  if (took > limits.time + std::chrono::seconds(3)) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    fail("a render ran past its time bound", std::to_string(ms) + " ms");
  }
  if (!html) {
    if (html.error().text().empty()) fail("empty error text");
    // Only invalid UTF-8 in the input may fail a render of text alone.
    if (safe && utf8) fail("a text-only template failed to render", html.error().text() + "\n" + *compiled->code);
    return 0;
  }
  if (safe && (t->tokens.empty() || t->tokens.front().kind != TokenKind::Extend)) {
    std::string expected;
    for (const auto& tok : t->tokens) {
      if (tok.kind == TokenKind::Text) expected += tok.text;
    }
    if (*html != expected) fail("a text-only page rendered differently", *compiled->code);
  }
  return 0;
}
