/*
 * Turns a raw title into its canonical form in phases. Phase A turns punctuation into blanks and
 * sets ASCII runs apart from other text, and phase B rewrites one season marker. A title that is
 * only a tag is then kept as it is; otherwise phase D moves tags at either end to the end as
 * "<value>版", and phase E tries the last two words again as bare tags. Every replace_ function
 * ends in put_tag_last, so each replacement leaves the canonical word last, and per-table flags
 * carry from phase D into phase E. The duplicate hash sorts the normalised words and gives the Z85
 * text of their SHA-256 digest.
 */
#include "tarn_lib/catalogue/title.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/misc/fatal.hpp"
#include "util/misc/z85.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace {

// The mark put after every canonical tag word; the version tests look for it directly after a key.
constexpr std::string_view kVersion = "版";

// Full-width and typographic punctuation that sites mix freely with ASCII punctuation.
constexpr char32_t kPunctuation[] = {
    0x3000, 0xFF08, 0xFF09, 0x3010, 0x3011, 0x300A, 0x300B, 0xFF5B, 0xFF5D, 0xFF1C, 0xFF1E, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00B7, 0xFF5E, 0x3001, 0xFF0C, 0x3002, 0xFF1F, 0xFF01, 0xFF1A, 0xFF1B, 0x2014, 0x2026,
    0xFF40, 0xFF06, 0xFF0B, 0xFF0D, 0xFF1D, 0x00D7, 0xFF0F, 0xFF5C, 0xFF20, 0xFF03, 0xFFE5, 0xFF05,
};
// The build fails unless the table holds exactly 38 code points.
static_assert(std::size(kPunctuation) == 38);

// Order matters because the first key that fits wins: "中文配音" stands before "配音", so "某剧中文配音"
// becomes "某剧 国语版" and not "某剧中文 配音版".
constexpr TagEntry kLanguageTags[] = {
    {"中文配音", "国语"},     {"汉语配音", "国语"},     {"普通话配音", "国语"},   {"中配", "国语"},
    {"国语", "国语"},         {"中文", "国语"},         {"汉语普通话", "国语"},   {"汉语", "国语"},
    {"普通话", "国语"},       {"配音", "配音"},         {"英语", "英语"},         {"英文", "英语"},
    {"粤语", "粤语"},         {"广东话", "粤语"},       {"闽南语", "闽南语"},     {"闽南话", "闽南语"},
    {"日语", "日语"},         {"日文", "日语"},         {"韩语", "韩语"},         {"韩文", "韩语"},
    {"朝鲜语", "韩语"},       {"泰语", "泰语"},         {"泰文", "泰语"},         {"法语", "法语"},
    {"法文", "法语"},         {"德语", "德语"},         {"德文", "德语"},         {"意大利语", "意大利语"},
    {"意大利文", "意大利语"}, {"西班牙语", "西班牙语"}, {"西语", "西班牙语"},     {"葡萄牙语", "葡萄牙语"},
    {"希腊语", "希腊语"},     {"希腊文", "希腊语"},     {"俄语", "俄语"},         {"俄文", "俄语"},
    {"印地语", "印地语"},     {"印度语", "印地语"},     {"阿拉伯语", "阿拉伯语"}, {"阿拉伯文", "阿拉伯语"},
    {"马来西亚语", "马来语"}, {"马来语", "马来语"},
};

// Phase D applies this table only with "版" after the key, and phase E only to a whole word, so a
// bare one-character key such as "美" never cuts the end off a longer word.
constexpr TagEntry kRegionTags[] = {
    {"中国", "中国"},       {"美国", "美国"},
    {"美剧", "美国"},       {"美", "美国"},
    {"英国", "英国"},       {"英剧", "英国"},
    {"英", "英国"},         {"日本", "日本"},
    {"日剧", "日本"},       {"日", "日本"},
    {"韩国", "韩国"},       {"韩剧", "韩国"},
    {"韩", "韩国"},         {"朝鲜", "朝鲜"},
    {"泰国", "泰国"},       {"泰剧", "泰国"},
    {"泰", "泰国"},         {"法国", "法国"},
    {"法剧", "法国"},       {"法", "法国"},
    {"德国", "德国"},       {"德剧", "德国"},
    {"德", "德国"},         {"意大利", "意大利"},
    {"西班牙", "西班牙"},   {"葡萄牙", "葡萄牙"},
    {"希腊", "希腊"},       {"俄罗斯", "俄罗斯"},
    {"俄国", "俄罗斯"},     {"俄剧", "俄罗斯"},
    {"俄", "俄罗斯"},       {"澳大利亚", "澳大利亚"},
    {"澳洲", "澳大利亚"},   {"澳剧", "澳大利亚"},
    {"澳", "澳大利亚"},     {"印度", "印度"},
    {"印", "印度"},         {"沙特阿拉伯", "沙特阿拉伯"},
    {"沙特", "沙特阿拉伯"}, {"马来西亚", "马来西亚"},
};

// The keys with a trailing blank catch "HD 版" and the like, which the spacing of mixed text produces.
constexpr TagEntry kQualityTags[] = {
    {"高清修复", "高清"},  {"修复高清", "高清"}, {"高清", "高清"},       {"HD ", "高清"},       {"HD", "高清"},
    {"hd ", "高清"},       {"hd", "高清"},       {"4K 修复", "4K 修复"}, {"4K修复", "4K 修复"}, {"4k 修复", "4K 修复"},
    {"4k修复", "4K 修复"}, {"修复", "修复"},     {"重制", "重制"},       {"原声", "原声"},      {"电视剧", "电视剧"},
    {"连续剧", "电视剧"},  {"TV ", "电视剧"},    {"TV", "电视剧"},       {"tv ", "电视剧"},     {"tv", "电视剧"},
    {"DVD ", "DVD"},       {"DVD", "DVD"},       {"dvd ", "DVD"},        {"dvd", "DVD"},
};

// Matched with "版" at either end, as a separate word at either end of the whole text, or in phase
// E as a whole word.
constexpr TagEntry kFormTags[] = {
    {"剧场", "剧场"},         {"真人", "真人"},       {"电影", "电影"},         {"动画", "动画"},
    {"动态漫画", "动态漫画"}, {"动态漫", "动态漫画"}, {"有声漫画", "有声漫画"}, {"有声漫", "有声漫画"},
    {"短剧", "短剧"},         {"话剧", "话剧"},       {"歌剧", "歌剧"},         {"舞台剧", "舞台剧"},
};

// Used only as a suffix, plain or with "版", in phase D and again in phase E if phase D matched
// nothing.
constexpr TagEntry kCommentaryTags[] = {
    {"影视解说", "解说"}, {"电影解说", "解说"}, {"剧情解说", "解说"}, {"解说", "解说"}, {"预告片", "预告"},
};

// Matched as a plain suffix or a bare prefix, without "版"; "剧版" stands for the drama value.
constexpr TagEntry kDramaVersionTags[] = {
    {"剧版", "电视剧"},
    {"短剧", "短剧"},
};

// A title beginning or ending with one of these skips the drama table, so a leading "短剧版" is not
// split into the "短剧" key and a stray "版".
constexpr std::string_view kDramaVersionMarks[] = {"电视剧版", "短剧版", "话剧版", "歌剧版", "舞台剧版"};

bool is_ascii_punctuation(char32_t c) {
  // The printable ASCII characters other than letters, digits and the blank.
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_punctuation(char32_t c) {
  // A linear search over the 38 code points of the table.
  return std::find(std::begin(kPunctuation), std::end(kPunctuation), c) != std::end(kPunctuation);
}

// A combining mark belongs to the letter before it; a blank between them would tear the letter apart.
bool is_combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

// One blank between words; an empty vector gives the empty string.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Empty pieces from leading, trailing or repeated blanks are dropped, so "a  b" gives {"a", "b"};
// looping while start <= size takes the last word, which has no blank after it, with end = size.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) words.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Phase A: blanks between ASCII and other text, punctuation to blanks, runs of blanks to one.
std::string space_and_strip_punctuation(std::string_view title) {
  std::string spaced;
  // Each character adds at most one blank to its own bytes, so twice the input size is enough.
  spaced.reserve(title.size() * 2);
  std::size_t pos = 0;
  char32_t prev = 0;
  bool first = true;
  while (pos < title.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_utf8(title, pos);
    // A blank goes in wherever the text crosses between ASCII and non-ASCII, so "流浪地球2" gives
    // "流浪地球 2", unless the non-ASCII side of the crossing is a combining mark.
    if (!first && (prev < 0x80) != (c < 0x80)) {
      if (!is_combining_mark(prev < 0x80 ? c : prev)) spaced += ' ';
    }
    // Punctuation becomes a blank rather than vanishing, so "a,b" stays two words.
    if (is_punctuation(c) || is_ascii_punctuation(c)) {
      spaced += ' ';
    } else {
      // The character's own bytes are copied, not encoded again.
      spaced.append(title.substr(start, pos - start));
    }
    prev = c;
    first = false;
  }

  std::vector<std::string> pieces;
  // Collapses the blanks of the first pass; pieces that text::trim empties are dropped.
  for (const auto& piece : split_words(spaced)) {
    const auto trimmed = text::trim(piece);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  }
  return join(pieces);
}

// Indexed by digit value.
constexpr std::string_view kChineseDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// Valid for 0 to 199: 7 gives "七", 12 "十二", 25 "二十五", 100 "一百", 105 "一百零五", 110 "一百一十".
std::string chinese_numeral(int q) {
  std::string out;
  if (q >= 100) {
    out = "一百";
    q -= 100;
    if (q == 0) return out;
    if (q < 10) return out + "零" + std::string(kChineseDigits[q]);
    // Past one hundred the tens digit is always written, "一百一十" rather than "一百十".
    out += kChineseDigits[q / 10];
    out += "十";
  } else if (q < 10) {
    return std::string(kChineseDigits[q]);
  } else {
    // Below twenty the leading one is not written.
    if (q >= 20) out += kChineseDigits[q / 10];
    out += "十";
  }
  if (q % 10 != 0) out += kChineseDigits[q % 10];
  return out;
}

// Every way of writing season q (0 to 199) that phase B looks for, by rank: the order in which they are
// tried, the lowest season first, "季" before "部", then the six forms.
struct SeasonVariants {
  // A transparent hash, together with std::equal_to<> on the map, lets rank.find take a
  // string_view slice of the title without building a string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> rank;  // of each form
  std::vector<std::string> text;                                             // by rank
  std::vector<std::string> replacement;                                      // by rank: " 第<numeral>季 "
  // Byte length of the longest form; it bounds the stretch compared after each "第".
  std::size_t longest = 0;
};

// Built once on first call. There are 2400 forms, and rank = q * 12 + 6 if the marker is "部" +
// form index; "第二季" is q = 2, "季", form 2, so rank 26. Every form of season q, "部" ones included,
// gets the replacement " 第<numeral>季 ".
const SeasonVariants& season_variants() {
  static const SeasonVariants variants = [] {
    SeasonVariants out;
    for (int q = 0; q < 200; ++q) {
      const std::string d = std::to_string(q);
      const std::string c = chinese_numeral(q);
      for (std::string m : {"季", "部"}) {
        for (std::string text : {"第" + d + m, "第 " + d + " " + m, "第" + c + m, "第 " + c + " " + m, "第0" + d + m,
                                 "第 0" + d + " " + m}) {
          out.longest = std::max(out.longest, text.size());
          // emplace keeps the first rank if a text comes up again.
          out.rank.emplace(text, out.text.size());
          out.text.push_back(std::move(text));
          out.replacement.push_back(" 第" + c + "季 ");
        }
      }
    }
    return out;
  }();
  return variants;
}

// Each pair of blanks scanned left to right becomes one, so three blanks give two.
std::string collapse_blank_pairs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') {
      out += ' ';
      i += 2;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Only the five ASCII white-space characters; an all-blank text gives the empty view.
std::string_view trim_ascii_white_space(std::string_view s) {
  constexpr std::string_view ws = "\t\n\f\r ";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// Phase B: one season marker, the lowest-ranked form found, becomes "第<numeral>季" at its last occurrence.
// Every form begins with "第" and ends at the first "季" or "部" after it (neither occurs inside a form, and
// in UTF-8 no character is found inside another), so the stretch from each "第" to the next marker is the
// only form that can start there: one pass, linear in the title, finds what trying every form against the
// whole title finds.
std::string rewrite_season_marker(std::string s) {
  constexpr std::string_view first = "第";
  const SeasonVariants& variants = season_variants();
  std::optional<std::size_t> best;  // its rank
  std::size_t best_at = 0;
  for (std::size_t at = s.find(first); at != std::string::npos; at = s.find(first, at + 1)) {
    // At most longest bytes from this "第"; a marker beyond that closes no form.
    std::string_view rest = std::string_view(s).substr(at, variants.longest);
    // The search starts after the "第" itself. Both markers are three bytes in UTF-8, so adding the
    // size of "季" covers a "部" ending too.
    std::size_t end = std::min(rest.find("季", first.size()), rest.find("部", first.size()));
    // No marker in the window means no form starts here.
    if (end == std::string_view::npos) continue;
    auto found = variants.rank.find(rest.substr(0, end + std::string_view("季").size()));
    // A higher rank than the best so far is skipped, so the lowest season wins.
    if (found == variants.rank.end() || (best && found->second > *best)) continue;
    best = found->second;  // an equal rank found later is a later occurrence
    best_at = at;
  }
  if (best) {
    // Replaces exactly the matched bytes. "某剧 第2季" becomes "某剧  第二季 ", then the blank pair goes
    // and the trim gives "某剧 第二季".
    s.replace(best_at, variants.text[*best].size(), variants.replacement[*best]);
    s = collapse_blank_pairs(s);
  }
  // The trim applies even when no form was found.
  return std::string(trim_ascii_white_space(s));
}

// The text becomes trim(rest + " " + value + "版").
void put_tag_last(std::string& text, std::string_view rest, std::string_view value) {
  std::string out;
  out.reserve(rest.size() + 1 + value.size() + kVersion.size());
  out.append(rest);
  out += ' ';
  out.append(value);
  out.append(kVersion);
  // With an empty rest the leading blank is trimmed away: rest "" and value "国语" give "国语版".
  text = std::string(text::trim(out));
}

bool ends_with_version(std::string_view text, std::string_view key) {
  return text.ends_with(kVersion) && text.substr(0, text.size() - kVersion.size()).ends_with(key);
}

bool starts_with_version(std::string_view text, std::string_view key) {
  return text.starts_with(key) && text.substr(key.size()).starts_with(kVersion);
}

// The form table also matches a key standing as its own word at either end ("电影 流浪地球").
bool replace_form_word_at_ends(std::string& s) {
  for (const auto& e : form_tags()) {
    // The key needs a blank before it and text before that blank. Both ends are tried for an entry
    // before the next one, so table order decides between them; "流浪地球 电影" becomes "流浪地球 电影版".
    if (s.size() > e.key.size() && s.ends_with(e.key) && s[s.size() - e.key.size() - 1] == ' ') {
      const std::string rest = s.substr(0, s.size() - e.key.size() - 1);
      put_tag_last(s, rest, e.value);
      return true;
    }
    if (s.size() > e.key.size() && s.starts_with(e.key) && s[e.key.size()] == ' ') {
      const std::string rest = s.substr(e.key.size() + 1);
      put_tag_last(s, rest, e.value);
      return true;
    }
  }
  return false;
}

bool replace_drama_version_prefix(std::string& s) {
  // Titles with these two openings are left unchanged.
  if (s.starts_with("短剧开始啦") || s.starts_with("短剧開始啦")) return false;
  for (const auto& e : drama_version_tags()) {
    // A bare key with nothing between it and the rest: "剧版某剧" becomes "某剧 电视剧版".
    if (s.starts_with(e.key)) {
      const std::string rest = s.substr(e.key.size());
      put_tag_last(s, rest, e.value);
      return true;
    }
  }
  return false;
}

}  // namespace

// Spans over constant arrays, valid for the whole run of the program.
TagTable language_tags() { return kLanguageTags; }
TagTable region_tags() { return kRegionTags; }
TagTable quality_tags() { return kQualityTags; }
TagTable form_tags() { return kFormTags; }
TagTable commentary_tags() { return kCommentaryTags; }
TagTable drama_version_tags() { return kDramaVersionTags; }

bool replace_tag_version_suffix(std::string& text, TagTable table) {
  for (const auto& e : table) {
    if (ends_with_version(text, e.key)) {
      // "流浪地球国语版" with the language table leaves rest "流浪地球" and becomes "流浪地球 国语版".
      const std::string rest = text.substr(0, text.size() - e.key.size() - kVersion.size());
      put_tag_last(text, rest, e.value);
      return true;
    }
  }
  return false;
}

bool replace_tag_plain_suffix(std::string& text, TagTable table) {
  for (const auto& e : table) {
    // No blank is needed before the key: "流浪地球国语" becomes "流浪地球 国语版".
    if (text.ends_with(e.key)) {
      const std::string rest = text.substr(0, text.size() - e.key.size());
      put_tag_last(text, rest, e.value);
      return true;
    }
  }
  return false;
}

bool replace_tag_suffix(std::string& text, TagTable table) {
  // The plain suffix is tried only when no version suffix matched.
  return replace_tag_version_suffix(text, table) || replace_tag_plain_suffix(text, table);
}

bool replace_tag_version_prefix(std::string& text, TagTable table) {
  for (const auto& e : table) {
    if (starts_with_version(text, e.key)) {
      // "国语版流浪地球" becomes "流浪地球 国语版".
      const std::string rest = text.substr(e.key.size() + kVersion.size());
      put_tag_last(text, rest, e.value);
      return true;
    }
  }
  return false;
}

bool replace_tag_word(std::string& text, TagTable table) {
  if (replace_tag_version_suffix(text, table)) return true;
  for (const auto& e : table) {
    // Only a word equal to a key: "美" becomes "美国版", yet the result stays false.
    if (text == e.key) {
      text = std::string(e.value) + std::string(kVersion);
      break;
    }
  }
  return false;
}

bool is_tag_title(std::string_view text, TagTable table) {
  return std::any_of(table.begin(), table.end(), [&](const TagEntry& e) {
    // The size test makes the key-plus-"版" case an exact match, with nothing after "版".
    return text == e.key || (text.size() == e.key.size() + kVersion.size() && starts_with_version(text, e.key));
  });
}

bool has_drama_version_mark(std::string_view text) {
  return std::any_of(std::begin(kDramaVersionMarks), std::end(kDramaVersionMarks),
                     [&](std::string_view m) { return text.ends_with(m) || text.starts_with(m); });
}

std::string normalize_title(std::string_view title) {
  // Phase A output feeds phase B.
  std::string s = rewrite_season_marker(space_and_strip_punctuation(title));

  for (TagTable table : {language_tags(), region_tags(), quality_tags(), form_tags()}) {
    // A title that is only a tag, such as "国语", stays as it is instead of being rewritten to
    // "国语版".
    if (is_tag_title(s, table)) return text::to_lower(s);
  }

  // Phase D: tags on the whole text. The flags keep phase E from applying a table a second time.
  replace_tag_suffix(s, quality_tags());
  replace_tag_version_prefix(s, quality_tags());

  bool language = replace_tag_suffix(s, language_tags()) || replace_tag_version_prefix(s, language_tags());

  // "甲 vs 乙" names two parties, and a region word there is part of the title, not a version.
  bool region = text::to_lower(s).find(" vs ") != std::string::npos;
  if (!region) {
    region = replace_tag_version_suffix(s, region_tags()) || replace_tag_version_prefix(s, region_tags());
  }

  // Three ways in order, stopping at the first that replaces.
  bool form = replace_tag_version_suffix(s, form_tags()) || replace_tag_version_prefix(s, form_tags()) ||
              replace_form_word_at_ends(s);

  bool commentary = replace_tag_suffix(s, commentary_tags());

  if (!has_drama_version_mark(s)) {
    // The drama prefix is tried only when no plain drama suffix matched.
    if (!replace_tag_plain_suffix(s, drama_version_tags())) replace_drama_version_prefix(s);
  }

  // Phase E: the last two words may still be bare tags ("某剧 美").
  std::vector<std::string> words = split_words(s);
  const std::size_t n = words.size();
  // The last word first, then the one before it; a title of one word is checked once.
  for (std::size_t k = 0; k < std::min<std::size_t>(2, n); ++k) {
    std::string& w = words[n - 1 - k];
    if (!language && replace_tag_suffix(w, language_tags())) {
      language = true;
      continue;
    }
    // Quality carries no flag and is tried on both words.
    if (replace_tag_suffix(w, quality_tags())) continue;
    // replace_tag_word reports false after a whole-word rewrite, so the flag stays unset and the
    // rewritten word still goes through the form and commentary tests.
    if (!region && replace_tag_word(w, region_tags())) {
      region = true;
      continue;
    }
    if (!form && replace_tag_word(w, form_tags())) {
      form = true;
      continue;
    }
    if (!commentary && replace_tag_suffix(w, commentary_tags())) commentary = true;
  }
  // Joining the rewritten words keeps single blanks; lower-casing comes last, after all key
  // matching.
  return text::to_lower(join(words));
}

std::string dedup_title_hash(std::string_view normalized_title) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    // Splits on every blank and keeps empty pieces; the empty title gives one empty piece and so
    // the digest of the empty text.
    const std::size_t end = normalized_title.find(' ', start);
    if (end == std::string_view::npos) {
      pieces.push_back(normalized_title.substr(start));
      break;
    }
    pieces.push_back(normalized_title.substr(start, end - start));
    start = end + 1;
  }
  // string_view compares through char_traits<char>, which orders bytes as unsigned.
  std::sort(pieces.begin(), pieces.end());

  std::string joined;
  joined.reserve(normalized_title.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ' ';
    joined.append(pieces[i]);
  }

  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // Any failure, or a digest that is not 32 bytes, ends the process through fatal.
  if (EVP_Digest(joined.data(), joined.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    fatal("SHA-256 digest failed in libcrypto");
  }
  return z85_encode(digest);
}

TitleForms title_forms(std::string_view title) {
  // lower comes from the raw title, not the normalised one; hash is set afterwards because it
  // reads forms.normalized.
  TitleForms forms{text::to_lower(title), normalize_title(title), {}};
  forms.hash = dedup_title_hash(forms.normalized);
  return forms;
}

}  // namespace tarn::lib
