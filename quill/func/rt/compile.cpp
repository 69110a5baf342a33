#include "quill/func/rt/compile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tarn::quill {

namespace {

constexpr std::string_view kPush = "__T_[#__T_ + 1] = ";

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

struct Compiler {
  const TemplateChain& chain;
  std::vector<SharedTemplate> templates;  // parallel to chain

  const TemplateToken& token(Entry e) const { return templates[e.tpl]->tokens[e.index]; }

  TemplateError unexpected_closing(std::string_view name, std::uint32_t tpl) const {
    return TemplateError::UnexpectedClosingDelimiter{std::string(name) + " |}", path_display(chain[tpl])};
  }

  // Step 6: search descendant `d` for block `name`: nullopt when `d` has none, else the entries found.
  std::expected<std::optional<std::vector<Entry>>, TemplateError> search(std::uint32_t d, std::string_view name) const {
    const auto& tokens = templates[d]->tokens;
    std::vector<std::string_view> stack;
    bool found = false;
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < tokens.size(); ++i) {
      const TemplateToken& t = tokens[i];
      if (t.kind == TokenKind::Block) {
        stack.push_back(t.text);
        if (found) entries.push_back({d, i});
        if (t.text == name) found = true;
      } else if (t.kind == TokenKind::EndBlock) {
        if (stack.empty() || stack.back() != t.text) return std::unexpected(unexpected_closing(t.text, d));
        stack.pop_back();
        if (found) {
          // Change 4: the found entries are taken also when other blocks are still open.
          if (t.text == name) return entries;
          entries.push_back({d, i});
        }
      } else if (found) {
        entries.push_back({d, i});
      }
    }
    if (!stack.empty()) return std::unexpected(TemplateError::UnclosedDelimiter{path_display(chain[d])});
    return std::nullopt;
  }

  // Step 5: merge the blocks of the chain, from the root's child down to the requested template.
  std::expected<std::vector<Entry>, TemplateError> merge() const {
    const auto root = static_cast<std::uint32_t>(chain.size() - 1);
    std::vector<Entry> list;
    list.reserve(templates[root]->tokens.size());
    for (std::uint32_t i = 0; i < templates[root]->tokens.size(); ++i) list.push_back({root, i});
    for (std::uint32_t d = root; d-- > 0;) {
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
          auto found = search(d, t.text);
          if (!found) return std::unexpected(std::move(found.error()));
          if (*found) {
            next.insert(next.end(), (*found)->begin(), (*found)->end());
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

struct Included {
  TemplatePath path;  // J, before normalising
  std::shared_ptr<const std::string> name;
};

std::expected<void, TemplateError> emit(TemplateRuntime& rt, std::vector<TemplatePath>& in_progress,
                                        const TemplateChain& chain, Entry e, const TemplateToken& t,
                                        std::string& out, std::size_t& insertion, std::vector<Included>& included) {
  switch (t.kind) {
    case TokenKind::Text:
      out += kPush;
      append_lua_text_literal(out, t.text);
      out += '\n';
      return {};
    case TokenKind::Escaped:
      out += kPush;
      out += "__escape(";
      out += t.text;
      out += ")\n";
      return {};
    case TokenKind::Raw:
      out += kPush;
      out += t.text;
      out += '\n';
      return {};
    case TokenKind::Code:
      out += t.text;
      out += '\n';
      return {};
    case TokenKind::Include: {
      TemplatePath j = chain[e.tpl].sibling(t.text);
      std::shared_ptr<const std::string> name;
      auto seen = std::find_if(included.begin(), included.end(), [&](const Included& i) { return i.path == j; });
      if (seen != included.end()) {
        name = seen->name;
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
        out.insert(insertion, *inc.code);
        insertion += inc.code->size();
        name = inc.name;
        included.push_back({std::move(j), name});
      }
      out += kPush;
      out += *name;
      if (t.extra.empty()) {
        out += "(ctx)\n";
      } else {
        out += "(ctx + ";
        out += t.extra;
        out += ")\n";
      }
      return {};
    }
    case TokenKind::Block:
    case TokenKind::EndBlock:
    case TokenKind::Extend:
    case TokenKind::Comment:
      return {};
  }
  return {};
}

std::expected<CompiledTemplate, TemplateError> compile_impl(TemplateRuntime& rt, TemplateSource source,
                                                           std::vector<TemplatePath>& in_progress) {
  // 1. The chain.
  auto chain = add_template(rt, std::move(source));
  if (!chain) return std::unexpected(std::move(chain.error()));
  const TemplatePath& root = chain->back();
  // 2. The cache.
  if (auto it = rt.compiled.find(root); it != rt.compiled.end()) return it->second;
  // Change 3: an include cycle.
  const TemplatePath& requested = chain->front();
  if (std::find(in_progress.begin(), in_progress.end(), requested) != in_progress.end()) {
    return std::unexpected(TemplateError::CircularIncluding{path_display(requested)});
  }
  in_progress.push_back(requested);
  struct PopGuard {
    std::vector<TemplatePath>& v;
    ~PopGuard() { v.pop_back(); }
  } pop_guard{in_progress};

  // 3. The name; 4. the header.
  auto name = std::make_shared<const std::string>(render_function_name(root));
  std::string out;
  out.reserve(1024);
  out += "local function ";
  out += *name;
  out += "(ctx)\nlocal __escape = __escape\nlocal __T_ = {}\n";
  std::size_t insertion = out.size();

  Compiler c{*chain, {}};
  c.templates.reserve(chain->size());
  for (const auto& p : *chain) c.templates.push_back(rt.registered.at(p));

  std::vector<Included> included;
  if (chain->size() > 1) {
    // 5, 6. Merge the blocks.
    auto list = c.merge();
    if (!list) return std::unexpected(std::move(list.error()));
    // 7. Emit.
    for (Entry e : *list) {
      auto r = emit(rt, in_progress, *chain, e, c.token(e), out, insertion, included);
      if (!r) return std::unexpected(std::move(r.error()));
    }
  } else {
    const auto& tokens = c.templates[0]->tokens;
    for (std::uint32_t i = 0; i < tokens.size(); ++i) {
      auto r = emit(rt, in_progress, *chain, Entry{0, i}, tokens[i], out, insertion, included);
      if (!r) return std::unexpected(std::move(r.error()));
    }
  }
  // 8. The footer.
  out += "return table.concat(__T_)\nend\n";
  // 9. The cache.
  CompiledTemplate result{std::make_shared<const std::string>(std::move(out)), std::move(name)};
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
