// The GB18030 byte form of a text, and the order it gives: resource-site names are listed in that order,
// which puts Chinese names in the order of their readings rather than of their code points. Every Unicode
// character has a GB18030 form, so no text is refused; bytes that are not UTF-8 count as U+FFFD.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarn::text {

// The GB18030 encoding of UTF-8 text.
std::string gb18030_bytes(std::string_view utf8);

// True when the GB18030 form of `a` sorts before that of `b`: bytewise as unsigned values, a proper prefix
// before the longer text.
bool gb18030_less(std::string_view a, std::string_view b);

}  // namespace tarn::text
