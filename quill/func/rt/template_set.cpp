// The template set and extend chains.
#include "quill/func/rt/runtime.hpp"

#include <algorithm>

namespace tarn::quill {

namespace {

// Reads, tokenizes and registers the file at `path`.
std::expected<SharedTemplate, TemplateError> load_file(TemplateRuntime& rt, const TemplatePath& path) {
  // A file whose text fails to tokenize is not registered, so a later request reads it from disk
  // again.
  auto text = read_template_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto tpl = tokenize(share_text(std::move(*text)));
  if (!tpl) return std::unexpected(std::move(tpl.error()));
  insert_template(rt, path, *tpl);
  return *tpl;
}

// A registered template wins over the disk, so text added under a path shadows the file at that
// path.
std::expected<SharedTemplate, TemplateError> registered_or_load(TemplateRuntime& rt, const TemplatePath& path) {
  if (auto it = rt.registered.find(path); it != rt.registered.end()) return it->second;
  return load_file(rt, path);
}

}  // namespace

// Returns nullptr when the path was new, otherwise the template it replaced; try_emplace leaves
// `tpl` in place when the key exists, so the exchange can still move it in.
SharedTemplate insert_template(TemplateRuntime& rt, TemplatePath path, SharedTemplate tpl) {
  auto [it, inserted] = rt.registered.try_emplace(std::move(path), tpl);
  if (inserted) return nullptr;
  return std::exchange(it->second, std::move(tpl));
}

std::expected<TemplateChain, TemplateError> add_template(TemplateRuntime& rt, TemplateSource source) {
  // 1. The requested template and its path P.
  TemplatePath path;
  SharedTemplate current;
  if (auto* s = std::get_if<TemplateSource::Path>(&source.value)) {
    path = std::move(s->path);
    auto tpl = registered_or_load(rt, path);
    if (!tpl) return std::unexpected(std::move(tpl.error()));
    current = std::move(*tpl);
  } else {
    SharedText text;
    if (auto* n = std::get_if<TemplateSource::Named>(&source.value)) {
      path = std::move(n->path);
      text = std::move(n->text);
    } else {
      // Every anonymous template gets this one path, so each one replaces the previous anonymous
      // template.
      path = normalize_template_path(std::string_view());
      text = std::move(std::get<TemplateSource::Anonymous>(source.value).text);
    }
    auto tpl = tokenize(std::move(text));
    if (!tpl) return std::unexpected(std::move(tpl.error()));
    current = *tpl;
    // Unlike a Path source, given text always replaces whatever was registered at its path.
    insert_template(rt, path, std::move(*tpl));
  }

  // 2. The chain starts with P.
  TemplateChain chain{path};
  TemplatePath current_path = std::move(path);

  // 3. Follow the extend tags up to the root.
  while (!current->tokens.empty() && current->tokens.front().kind == TokenKind::Extend) {
    std::string_view extend = current->tokens.front().text;
    // The working-folder path is used only if it is already registered; otherwise the path is
    // taken against the child's folder and loaded from disk. So "pages/a.html" extending
    // "base.html" uses a registered "base.html", else "pages/base.html".
    TemplatePath parent = normalize_template_path(extend);  // against the working folder
    if (!rt.registered.contains(parent)) {
      parent = normalize_template_path(current_path.sibling(extend));  // against the child's folder
    }
    // The chain holds every path so far, starting with P, so a template extending itself, or a → b
    // → a, fails here before anything is loaded again.
    if (std::find(chain.begin(), chain.end(), parent) != chain.end()) {
      return std::unexpected(TemplateError::CircularExtending{path_display(parent)});
    }
    auto tpl = registered_or_load(rt, parent);
    if (!tpl) return std::unexpected(std::move(tpl.error()));
    chain.push_back(parent);
    current = std::move(*tpl);
    current_path = std::move(parent);
  }
  return chain;
}

}  // namespace tarn::quill
