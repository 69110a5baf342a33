#include "quill/func/rt/escape.hpp"

namespace tarn::quill {
namespace {

// The entity of a character that needs one, else nullptr. No entity holds any of the five characters, so
// one pass gives the same text as five replacements in a row.
const char* entity_of(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

}  // namespace

std::size_t html_escape_growth(std::string_view text) {
  std::size_t extra = 0;
  for (char c : text) {
    if (const char* entity = entity_of(c)) extra += std::char_traits<char>::length(entity) - 1;
  }
  return extra;
}

char* write_html_escaped(std::string_view text, char* out) {
  for (char c : text) {
    const char* entity = entity_of(c);
    if (entity == nullptr) {
      *out++ = c;
      continue;
    }
    while (*entity) *out++ = *entity++;
  }
  return out;
}

std::string escape_html(std::string_view text) {
  std::string out(text.size() + html_escape_growth(text), '\0');
  write_html_escaped(text, out.data());
  return out;
}

}  // namespace tarn::quill
