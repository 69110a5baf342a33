/*
 * Implements the UTF-8 helpers. is_valid_utf8 checks bytes by hand against the well-formed ranges,
 * with an eight-byte path for ASCII. Decoding goes through ICU's U8_NEXT_OR_FFFD, and trim_start,
 * trim_end and char_count all step by decode_utf8, so each treats a bad sequence as the same
 * single U+FFFD. White space, lower-casing and the escape test rest on ICU character properties
 * and the root locale.
 */
#include "util/text/unicode.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tarn::text {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  while (p < end) {
    // Stored texts are mostly ASCII: eight bytes at a time while no byte has its top bit set.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // Any byte with its top bit set ends the fast path, and the byte loop below takes the word
      // from its first byte, so ASCII bytes ahead of that byte are simply stepped one at a time.
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The well-formed sequences of the Unicode standard (table 3-7): the second byte's range excludes
    // overlongs, surrogates and values past U+10FFFF.
    std::ptrdiff_t left = end - p;
    if (in(c, 0xC2, 0xDF)) {
      if (left < 2 || !in(p[1], 0x80, 0xBF)) return false;
      p += 2;
    } else if (in(c, 0xE0, 0xEF)) {
      // E0 needs a second byte of A0 or more to rule out overlongs below U+0800, and ED allows at
      // most 9F to rule out surrogates, so ED A0 80 (U+D800) is refused.
      unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
      unsigned char hi = c == 0xED ? 0x9F : 0xBF;
      if (left < 3 || !in(p[1], lo, hi) || !in(p[2], 0x80, 0xBF)) return false;
      p += 3;
    } else if (in(c, 0xF0, 0xF4)) {
      // F0 needs 90 or more, since anything lower is an overlong below U+10000, and F4 allows at
      // most 8F, since F4 90 80 80 would be U+110000.
      unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
      unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
      if (left < 4 || !in(p[1], lo, hi) || !in(p[2], 0x80, 0xBF) || !in(p[3], 0x80, 0xBF)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  // Past the end pos stays where it is, so callers loop on pos < size; otherwise the macro always
  // advances pos by at least one byte.
  if (pos >= s.size()) return U'\uFFFD';
  UChar32 c;
  U8_NEXT_OR_FFFD(s.data(), pos, s.size(), c);
  return static_cast<char32_t>(c);
}

// The sequence length follows from the value: U+4E2D is below 0x10000 and gives the three bytes E4
// B8 AD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_utf8(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // A white-space character ending here starts at the nearest byte before `end` that is not a
    // continuation byte (at most three back) and decodes to exactly `end`; bytes that are no character
    // never count as white space.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_white_space(decode_utf8(s, pos)) || pos != end) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string to_lower(std::string_view s) {
  bool ascii = true;
  // A pure ASCII text skips the ICU round trip, where ASCII lower-casing gives the same result.
  for (unsigned char c : s) ascii &= c < 0x80;
  if (ascii) return ascii_lower(s);
  std::string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // With the root locale the mapping is never tailored, so "İ" always becomes "i" followed by
  // U+0307.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Each decode moves pos forward at least one byte, so the loop ends and each bad sequence counts
  // once.
  for (std::size_t pos = 0; pos < s.size(); ++n) decode_utf8(s, pos);
  return n;
}

bool needs_debug_escape(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  // Categories decide first; any other character is escaped only when it extends a grapheme, as
  // U+0301 does.
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
  }
}

}  // namespace tarn::text
