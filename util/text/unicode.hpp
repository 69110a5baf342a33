// Unicode text helpers shared by every module: trimming by the White_Space property, lower-casing by the
// Unicode rules (and by ASCII alone, for names a protocol defines), character counts, UTF-8 validation and
// the printable test of debug renderings.
// Pure functions on UTF-8 text; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::text {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Every function here takes any bytes and never reads past them: a sequence that is not UTF-8 (cut off,
// overlong, a surrogate, a stray byte) counts as one character U+FFFD, as the Unicode standard's "maximal
// subpart" rule cuts it, and never as white space.

// Removes leading and trailing characters of the Unicode White_Space property (U+3000 included); the
// result is a slice of `s`.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Full Unicode lower-case mapping (context-sensitive final sigma included), not locale-tailored.
std::string to_lower(std::string_view s);
// A-Z to a-z, every other byte as it is: for names that compare without case in ASCII alone (schemes, host
// names, header names, file extensions).
std::string ascii_lower(std::string_view s);

// Number of characters: Unicode scalar values, each sequence that is not UTF-8 counting as one.
std::size_t char_count(std::string_view s);

bool is_white_space(char32_t c);

// True for characters a debug rendering writes as an escape: controls, format characters, unassigned and
// private-use code points, line and paragraph separators, and combining (grapheme-extending) marks.
bool needs_debug_escape(char32_t c);

// Decodes the character at `pos` and advances `pos` past it, never beyond `s.size()`; U+FFFD for a
// sequence that is not UTF-8, and at or past the end (where `pos` stays).
char32_t decode_utf8(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

}  // namespace tarn::text
