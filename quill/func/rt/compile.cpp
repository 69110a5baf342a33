#include "quill/func/rt/compile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::quill {

namespace {

constexpr std::string_view kPush = "__T_[#__T_ + 1] = ";
constexpr std::string_view kPartials = "local __P_ = {}\n";
constexpr std::string_view kFooter = "return table.concat(__T_)\nend\n";
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// One entry of the merged list: a template of the chain (its index in the chain) and a token index.
struct Entry {
  std::uint32_t tpl;
  std::uint32_t index;
};

// Does `text` followed by "]" hold `needle` (which ends in "]")?
bool probe_contains(std::string_view text, std::string_view needle) {
  if (text.find(needle) != std::string_view::npos) return true;
  return text.ends_with(needle.substr(0, needle.size() - 1));
}

// Tokens that emit nothing and take no part in the merge.
bool is_inert(TokenKind kind) { return kind == TokenKind::Comment || kind == TokenKind::Extend; }

// Every search for a block's body in one descendant, answered from one walk over it: a search for N walks from
// the first token to the first end block of N after the first block N, failing at an end block that does
// not close the innermost open block, or, without such an end block, runs to the end.
struct BlockIndex {
  struct Span {
    std::uint32_t block;              // the first block N
    std::uint32_t end_block = kNone;  // the first end block of N after it
  };
  std::unordered_map<std::string_view, Span> first;
  std::uint32_t mismatch = kNone;  // the first end block that does not close the innermost open block
  bool unclosed = false;           // blocks still open at the end (when there is no mismatch)

  explicit BlockIndex(const Template& d) {
    std::vector<std::string_view> stack;
    for (std::uint32_t i = 0; i < d.tokens.size(); ++i) {
      const TemplateToken& t = d.tokens[i];
      if (t.kind == TokenKind::Block) {
        stack.push_back(t.text);
        first.try_emplace(t.text, Span{i});
      } else if (t.kind == TokenKind::EndBlock) {
        if (stack.empty() || stack.back() != t.text) {
          mismatch = i;  // every search that reaches it fails here
          return;
        }
        stack.pop_back();
        Span& span = first.at(t.text);
        if (span.end_block == kNone) span.end_block = i;
      }
    }
    unclosed = !stack.empty();
  }
};

struct Compiler {
  const TemplateChain& chain;
  std::vector<SharedTemplate> templates;  // parallel to chain
  std::size_t code_limit;

  const TemplateToken& token(Entry e) const { return templates[e.tpl]->tokens[e.index]; }

  TemplateError unexpected_closing(std::string_view name, std::uint32_t tpl) const {
    return TemplateError::UnexpectedClosingDelimiter{std::string(name) + " |}", path_display(chain[tpl])};
  }
  TemplateError too_large() const { return TemplateError::CodeTooLarge{path_display(chain.front()), code_limit}; }

  // The body of block `name` in descendant `d` (token indices, the block's own tags excluded), or nullopt
  // when `d` has no such block. A block nested inside another block of `d` is found as well.
  std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, TemplateError> search(
      std::uint32_t d, const BlockIndex& index, std::string_view name) const {
    auto it = index.first.find(name);
    if (it != index.first.end() && it->second.end_block != kNone &&
        (index.mismatch == kNone || index.mismatch > it->second.end_block)) {
      return std::pair{it->second.block + 1, it->second.end_block};
    }
    if (index.mismatch != kNone) {
      return std::unexpected(unexpected_closing(templates[d]->tokens[index.mismatch].text, d));
    }
    if (index.unclosed) return std::unexpected(TemplateError::UnclosedDelimiter{path_display(chain[d])});
    return std::nullopt;
  }

  // Merges the blocks of the chain, from the root's child down to the requested template. The list
  // may take at most as much memory as the code may (a descendant's block is copied into every block of that
  // name above it).
  std::expected<std::vector<Entry>, TemplateError> merge() const {
    const std::size_t max_entries = code_limit / sizeof(Entry);
    const auto root = static_cast<std::uint32_t>(chain.size() - 1);
    std::vector<Entry> list;
    list.reserve(templates[root]->tokens.size());
    for (std::uint32_t i = 0; i < templates[root]->tokens.size(); ++i) {
      if (!is_inert(templates[root]->tokens[i].kind)) list.push_back({root, i});
    }
    if (list.size() > max_entries) return std::unexpected(too_large());
    for (std::uint32_t d = root; d-- > 0;) {
      BlockIndex index(*templates[d]);
      std::vector<Entry> next;
      next.reserve(list.size());
      std::vector<std::string_view> stack;
      bool is_replacing = false;
      std::string_view replacing;  // the block being replaced, while is_replacing
      for (Entry e : list) {
        const TemplateToken& t = token(e);
        if (t.kind == TokenKind::Block) {
          stack.push_back(t.text);
          if (is_replacing) continue;
          next.push_back(e);
          auto found = search(d, index, t.text);
          if (!found) return std::unexpected(std::move(found.error()));
          if (*found) {
            auto [from, to] = **found;
            if (next.size() + (to - from) > max_entries) return std::unexpected(too_large());
            for (std::uint32_t i = from; i < to; ++i) {
              if (!is_inert(templates[d]->tokens[i].kind)) next.push_back({d, i});
            }
            is_replacing = true;
            replacing = t.text;
          }
        } else if (t.kind == TokenKind::EndBlock) {
          if (stack.empty() || stack.back() != t.text) return std::unexpected(unexpected_closing(t.text, e.tpl));
          stack.pop_back();
          if (is_replacing) {
            if (replacing == t.text) {
              next.push_back(e);
              is_replacing = false;
            }
          } else {
            next.push_back(e);
          }
        } else if (!is_replacing) {
          next.push_back(e);
        }
      }
      if (!stack.empty()) return std::unexpected(TemplateError::UnclosedDelimiter{path_display(chain[d])});
      list = std::move(next);
    }
    return list;
  }
};

std::expected<CompiledTemplate, TemplateError> compile_impl(TemplateRuntime& rt, TemplateSource source,
                                                            std::vector<TemplatePath>& in_progress);

// The code being written: the functions of the included templates (fields of the local table __P_, so that
// any number of them stays clear of Lua's 200 locals) and the statements, joined under the header at the end.
struct Output {
  std::string header;
  std::string partials;
  std::string statements;
  std::unordered_map<TemplatePath, std::shared_ptr<const std::string>> included;  // J, before normalising

  std::size_t size() const {
    return header.size() + (partials.empty() ? 0 : kPartials.size() + partials.size()) + statements.size() +
           kFooter.size();
  }
};

std::expected<void, TemplateError> emit(TemplateRuntime& rt, std::vector<TemplatePath>& in_progress,
                                        const TemplateChain& chain, Entry e, const TemplateToken& t, Output& out) {
  std::string& body = out.statements;
  switch (t.kind) {
    case TokenKind::Text:
      body += kPush;
      append_lua_text_literal(body, t.text);
      body += '\n';
      return {};
    case TokenKind::Escaped:
      body += kPush;
      body += "__escape(";
      body += t.text;
      body += ")\n";
      return {};
    case TokenKind::Raw:
      body += kPush;
      body += t.text;
      body += '\n';
      return {};
    case TokenKind::Code:
      body += t.text;
      body += '\n';
      return {};
    case TokenKind::Include: {
      TemplatePath j = chain[e.tpl].sibling(t.text);
      std::shared_ptr<const std::string> name;
      if (auto seen = out.included.find(j); seen != out.included.end()) {
        name = seen->second;
      } else {
        TemplatePath normalized = normalize_template_path(j);
        CompiledTemplate inc;
        if (auto it = rt.compiled.find(normalized); it != rt.compiled.end()) {
          inc = it->second;
        } else {
          auto compiled = compile_impl(rt, TemplateSource::path(normalized), in_progress);
          if (!compiled) return std::unexpected(std::move(compiled.error()));
          inc = std::move(*compiled);
        }
        // Its definition "local function NAME(ctx)" becomes "__P_.NAME = function(ctx)".
        std::string_view code = *inc.code;
        out.partials += "__P_.";
        out.partials += *inc.name;
        out.partials += " = function(ctx)\n";
        out.partials += code.substr(code.find('\n') + 1);
        name = inc.name;
        out.included.emplace(std::move(j), name);
      }
      body += kPush;
      body += "__P_.";
      body += *name;
      if (t.extra.empty()) {
        body += "(ctx)\n";
      } else {
        body += "(ctx + ";
        body += t.extra;
        body += ")\n";
      }
      return {};
    }
    case TokenKind::Block:
    case TokenKind::EndBlock:
    case TokenKind::Extend:
    case TokenKind::Comment: return {};
  }
  return {};
}

std::expected<CompiledTemplate, TemplateError> compile_impl(TemplateRuntime& rt, TemplateSource source,
                                                            std::vector<TemplatePath>& in_progress) {
  // The chain from the requested template up to its root.
  auto chain = add_template(rt, std::move(source));
  if (!chain) return std::unexpected(std::move(chain.error()));
  const TemplatePath& root = chain->back();
  // A root compiled before is answered from the cache.
  if (auto it = rt.compiled.find(root); it != rt.compiled.end()) return it->second;
  // An include that leads back to a template still being compiled is a cycle, and fails.
  const TemplatePath& requested = chain->front();
  if (std::find(in_progress.begin(), in_progress.end(), requested) != in_progress.end()) {
    return std::unexpected(TemplateError::CircularIncluding{path_display(requested)});
  }
  in_progress.push_back(requested);
  struct PopGuard {
    std::vector<TemplatePath>& v;
    ~PopGuard() { v.pop_back(); }
  } pop_guard{in_progress};

  // The render function's name, from the root's path, and its header.
  auto name = std::make_shared<const std::string>(render_function_name(root));
  Output out;
  out.header = fmt::format("local function {}(ctx)\nlocal __escape = __escape\nlocal __T_ = {{}}\n", *name);

  Compiler c{*chain, {}, rt.limits().code_bytes};
  c.templates.reserve(chain->size());
  for (const auto& p : *chain) c.templates.push_back(rt.registered.at(p));

  // The tokens, their blocks merged down the chain (a chain of one template has none to merge), emitted within
  // the code bound.
  auto emit_checked = [&](Entry e, const TemplateToken& t) -> std::expected<void, TemplateError> {
    if (auto r = emit(rt, in_progress, *chain, e, t, out); !r) return r;
    if (out.size() > c.code_limit) return std::unexpected(c.too_large());
    return {};
  };
  if (chain->size() > 1) {
    auto list = c.merge();
    if (!list) return std::unexpected(std::move(list.error()));
    for (Entry e : *list) {
      if (auto r = emit_checked(e, c.token(e)); !r) return std::unexpected(std::move(r.error()));
    }
  } else {
    const auto& tokens = c.templates[0]->tokens;
    for (std::uint32_t i = 0; i < tokens.size(); ++i) {
      if (auto r = emit_checked(Entry{0, i}, tokens[i]); !r) return std::unexpected(std::move(r.error()));
    }
  }
  // The partials and the statements, then the footer.
  std::string code;
  code.reserve(out.size());
  code += out.header;
  if (!out.partials.empty()) {
    code += kPartials;
    code += out.partials;
  }
  code += out.statements;
  code += kFooter;
  // Kept for the next compile of the same root in this runtime.
  CompiledTemplate result{std::make_shared<const std::string>(std::move(code)), std::move(name)};
  rt.compiled.insert_or_assign(root, result);
  return result;
}

}  // namespace

std::uint64_t template_path_hash(const TemplatePath& root) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : root.text()) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string render_function_name(const TemplatePath& root) {
  return fmt::format("render_{:x}", template_path_hash(root));
}

std::size_t long_string_level(std::string_view text) {
  if (text.find("[[") == std::string_view::npos && !probe_contains(text, "]]")) return 0;
  std::string open = "[=[";
  std::string close = "]=]";
  for (std::size_t level = 1;; ++level) {
    if (text.find(open) == std::string_view::npos && !probe_contains(text, close)) return level;
    open.insert(1, 1, '=');
    close.insert(1, 1, '=');
  }
}

void append_lua_text_literal(std::string& out, std::string_view text) {
  if (text.find('\r') != std::string_view::npos) {
    out += '"';
    for (char ch : text) {
      auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\{:03d}", c);
          } else {
            out += ch;
          }
      }
    }
    out += '"';
    return;
  }
  std::size_t level = long_string_level(text);
  out += '[';
  out.append(level, '=');
  out += '[';
  if (text.starts_with('\n')) out += '\n';
  out += text;
  out += ']';
  out.append(level, '=');
  out += ']';
}

std::expected<CompiledTemplate, TemplateError> compile_template(TemplateRuntime& rt, TemplateSource source) {
  std::vector<TemplatePath> in_progress;
  return compile_impl(rt, std::move(source), in_progress);
}

}  // namespace tarn::quill
