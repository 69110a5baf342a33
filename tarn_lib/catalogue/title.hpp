// Title normalisation and the duplicate hash of video records. Resource sites name one video in many ways
// (blanks or none between Chinese and Latin text, full-width punctuation, "第2季" or "第二季", language,
// region, quality and form words before or after the title); `normalize_title` maps such variants to one
// lower-cased form and `dedup_title_hash` gives an order-insensitive hash of its words.
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarn::lib {

// One entry of a tag table: a word as sites write it, and the canonical word it stands for.
struct TagEntry {
  std::string_view key;
  std::string_view value;
};

// An ordered tag table; every lookup takes the first entry that matches, so the order is part of the data.
using TagTable = std::span<const TagEntry>;

TagTable language_tags();
TagTable region_tags();
TagTable quality_tags();
TagTable form_tags();
TagTable commentary_tags();
TagTable drama_version_tags();

// The canonical title: lower-cased, words separated by single blanks. The empty title gives the empty text.
std::string normalize_title(std::string_view title);

// The Z85 text (40 characters) of the SHA-256 digest of the title's blank-separated words sorted by their
// bytes, so that word order does not matter.
std::string dedup_title_hash(std::string_view normalized_title);

// The forms of a title that the duplicate lookup compares, computed once per stored item: the title
// lower-cased, normalised, and the duplicate hash of the normalised one.
struct TitleForms {
  std::string lower;
  std::string normalized;
  std::string hash;
};
TitleForms title_forms(std::string_view title);

// The tag operations change `text` in place and tell whether they replaced something. Each result is trimmed
// of Unicode white space and carries the canonical word as "<value>版" after a blank.

// A text ending with "<key>版" gets that ending replaced.
bool replace_tag_version_suffix(std::string& text, TagTable table);
// A text ending with "<key>" gets that ending replaced.
bool replace_tag_plain_suffix(std::string& text, TagTable table);
// The version suffix first, else the plain suffix.
bool replace_tag_suffix(std::string& text, TagTable table);
// A text beginning with "<key>版" loses that beginning and gets the canonical word at its end.
bool replace_tag_version_prefix(std::string& text, TagTable table);
// The version suffix first, else a text equal to a key becomes "<value>版". Only the version suffix counts
// as a replacement: callers must go on to look at a whole word that was rewritten.
bool replace_tag_word(std::string& text, TagTable table);

// Whether the text is nothing but a key, or a key followed by "版".
bool is_tag_title(std::string_view text, TagTable table);
// Whether the text begins or ends with one of "电视剧版", "短剧版", "话剧版", "歌剧版", "舞台剧版".
bool has_drama_version_mark(std::string_view text);

}  // namespace tarn::lib
