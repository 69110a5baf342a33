// Template paths: the shared path value, `normalize_template_path`, `path_display` and
// `read_template_file`.
//
// A TemplatePath is a shared, immutable path text. On this platform a backslash separates components just
// like a slash: a TemplatePath always holds the clean form of its text, with "/" as the only separator, no
// repeated separators, no "." components and no trailing separator ("a\\./b/" is "a/b"). So two paths are
// equal when their components are equal (letter case counts), and equality, ordering and hashing compare the
// clean texts. ".." components are kept; only `normalize_template_path` resolves them.
//
// Functions here are safe from any thread (they read the working folder and the file system only).
#pragma once

#include "quill/func/error.hpp"

#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarn::quill {

class TemplatePath {
 public:
  TemplatePath();  // the empty path
  explicit TemplatePath(std::string_view text);

  const std::string& text() const { return *text_; }
  bool empty() const { return text_->empty(); }
  bool is_absolute() const { return !text_->empty() && text_->front() == '/'; }

  // The path without its last component ("/a/b" → "/a", "/a" → "/", "a" → "").
  TemplatePath parent() const;
  // `rel` taken against this path: `rel` itself when absolute, else this path followed by `rel`.
  TemplatePath join(std::string_view rel) const;
  // This path with its last component replaced by `rel` (`rel` taken against the folder of this path).
  TemplatePath sibling(std::string_view rel) const { return parent().join(rel); }

  friend bool operator==(const TemplatePath& a, const TemplatePath& b) {
    return a.text_ == b.text_ || *a.text_ == *b.text_;
  }
  friend std::strong_ordering operator<=>(const TemplatePath& a, const TemplatePath& b) {
    return *a.text_ <=> *b.text_;
  }

 private:
  std::shared_ptr<const std::string> text_;
};

// The canonical path (realpath: absolute, links resolved) when `p` names an existing file or folder;
// otherwise `p` made absolute against the working folder (an empty `p` is the working folder), with "."
// dropped and each ".." removing the component before it (never the root), without the file system; and `p`
// unchanged when the working folder cannot be read either. Never fails.
TemplatePath normalize_template_path(std::string_view p);
TemplatePath normalize_template_path(const TemplatePath& p);
// The same for a path the caller gives up.
TemplatePath normalize_template_path_owned(std::string p);

// The text of a path for error messages: bytes that are not UTF-8 become U+FFFD.
std::string path_display(const TemplatePath& p);

// The most bytes a template file may hold.
inline constexpr std::size_t kMaxTemplateFileBytes = std::size_t{4} << 20;

// The file's whole text, byte for byte (a byte-order mark and carriage returns are kept), required to be
// UTF-8. Template files are read only below the working folder's `templates/`: `p` must lie inside it, or
// inside the folder a link directly in it leads to (a theme folder the operator linked in), and so must every
// link followed on the way (the open resolves beneath that folder, so no link or ".." leads out of it, not
// even one swapped in meanwhile). The file must be a regular file (it is opened without blocking
// and checked once open, so a FIFO or a device is refused, never read) of at most kMaxTemplateFileBytes.
// Any failure is TemplateError::Io with the error ("<OS message> (os error N)", "path is outside the template
// folder", "not a regular file", "file is larger than 4194304 bytes" or "stream did not contain valid
// UTF-8") and `path_display` of `p`.
std::expected<std::string, TemplateError> read_template_file(const TemplatePath& p);

}  // namespace tarn::quill

template <>
struct std::hash<tarn::quill::TemplatePath> {
  std::size_t operator()(const tarn::quill::TemplatePath& p) const noexcept {
    return std::hash<std::string_view>{}(p.text());
  }
};
