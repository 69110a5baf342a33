#include "quill/func/rt/escape.hpp"

#include <cstdint>
#include <cstring>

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
  // Most texts have none of the five: sixteen bytes are looked at in one go, and only a run that holds one
  // is counted byte by byte.
  using Bytes = unsigned char __attribute__((vector_size(16)));
  auto splat = [](unsigned char c) { return Bytes{} + c; };
  const Bytes specials[] = {splat('&'), splat('<'), splat('>'), splat('"'), splat('\'')};
  std::size_t extra = 0;
  std::size_t at = 0;
  for (; at + sizeof(Bytes) <= text.size(); at += sizeof(Bytes)) {
    Bytes run;
    std::memcpy(&run, text.data() + at, sizeof run);
    Bytes hits = (run == specials[0]) | (run == specials[1]) | (run == specials[2]) | (run == specials[3]) |
                 (run == specials[4]);
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (char c : text.substr(at, sizeof(Bytes))) {
      if (const char* entity = entity_of(c)) extra += std::char_traits<char>::length(entity) - 1;
    }
  }
  for (char c : text.substr(at)) {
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
