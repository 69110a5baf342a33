// HTML escaping, the one form every page uses: "&" as "&amp;", "<" as "&lt;", ">" as "&gt;", the double quote
// as "&#34;" and the apostrophe as "&#39;". Templates reach it as `__escape`; page code that hands templates
// an already-escaped value (a summary with line breaks) calls `escape_html`. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::quill {

// How many bytes escaping `text` adds.
std::size_t html_escape_growth(std::string_view text);

// Writes `text` escaped at `out`, which has room for text.size() + html_escape_growth(text) bytes; returns
// the end of what it wrote.
char* write_html_escaped(std::string_view text, char* out);

std::string escape_html(std::string_view text);

}  // namespace tarn::quill
