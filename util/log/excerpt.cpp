#include "util/log/excerpt.hpp"

namespace tarn::log {

std::string_view excerpt_head(std::string_view text) {
  if (text.size() <= excerpt_bytes) return text;
  // The byte at the limit may be inside a character: find where that character starts (at most three bytes
  // back) and cut before it when it reaches past the limit. Bytes that are no character are cut anywhere.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t lead = excerpt_bytes;
  while (lead > excerpt_bytes - 3 && (byte(lead) & 0xC0) == 0x80) --lead;
  std::size_t length = byte(lead) >= 0xF0 ? 4 : byte(lead) >= 0xE0 ? 3 : byte(lead) >= 0xC0 ? 2 : 1;
  return text.substr(0, lead + length > excerpt_bytes ? lead : excerpt_bytes);
}

std::vector<Excerpt> excerpts(std::span<const std::string> texts) {
  std::vector<Excerpt> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(excerpt(text));
  return out;
}

}  // namespace tarn::log

fmt::format_context::iterator fmt::formatter<tarn::log::Excerpt>::format(tarn::log::Excerpt excerpt,
                                                                         fmt::format_context& ctx) const {
  std::string_view head = tarn::log::excerpt_head(excerpt.text);
  auto out = fmt::formatter<std::string_view>::format(head, ctx);
  if (head.size() == excerpt.text.size()) return out;
  return fmt::format_to(out, "…");
}
