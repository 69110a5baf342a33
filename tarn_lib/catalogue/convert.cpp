#include "tarn_lib/catalogue/convert.hpp"

#include <re2/re2.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "util/misc/fatal.hpp"
#include "util/misc/regex_cache.hpp"
#include "util/misc/time.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace {

constexpr std::string_view line_break_tag = "(?i)<br */?>";
// Any tag up to the next ">" (line breaks inside it included), and every ideographic space.
constexpr std::string_view tag_or_wide_space = "<[^>]*>|\u3000";

bool starts_with_placeholder(std::string_view text) { return text.starts_with("暂无"); }

// Splits on `separator` keeping empty pieces; the empty text is one empty piece.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// "YYYY-MM-DD" at midnight of the given offset, in Unix ms; 0 for anything else or a date that does not exist.
std::int64_t parse_publication_date(std::string_view text, int utc_offset_seconds) {
  auto digits = [&](std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d))
    return 0;
  std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                   std::chrono::day(static_cast<unsigned>(d))};
  if (!date.ok()) return 0;
  std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return (days * 86400 - utc_offset_seconds) * 1000;
}

// A decimal text as a finite float, else 0.
float parse_score(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return 0;
  }
  float score = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), score, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(score)) return 0;
  return score;
}

std::optional<Douban> parse_douban(const json::Value& detail) {
  auto* object = detail.get<json::Object>();
  if (!object) return std::nullopt;
  const json::Value* id_value = nullptr;
  for (const auto& [name, member] : *object)
    if (name == "vod_douban_id") id_value = &member;
  // Only an integer in the signed 64-bit range counts; the parser keeps larger ones unsigned.
  const std::int64_t* id = id_value ? id_value->get<std::int64_t>() : nullptr;
  if (!id) return std::nullopt;
  auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*id));
  if (low == 0) return std::nullopt;
  return Douban{low, parse_score(json_str_view(detail, "vod_douban_score"))};
}

// glibc's memmem takes time linear in both texts (the two-way algorithm for long needles, a bounded
// comparison per position for short ones), where std::string::find may compare the whole needle at every
// position of the haystack: minutes for a class and a type of a few megabytes.
bool contains(std::string_view haystack, std::string_view needle) {
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

std::string kind_of(std::string type_name, std::string vod_class) {
  if (type_name.empty()) return vod_class;
  if (vod_class.empty() || contains(vod_class, type_name)) return type_name;
  return type_name + "," + vod_class;
}

std::string clean_summary(std::string_view content) {
  sweep_regex_cache();
  auto line_break = cached_regex(line_break_tag);
  if (!line_break) fatal(line_break.error().message);
  auto tag = cached_regex(tag_or_wide_space);
  if (!tag) fatal(tag.error().message);
  std::string summary(content);
  re2::RE2::GlobalReplace(&summary, **line_break, "\n");
  re2::RE2::GlobalReplace(&summary, **tag, "");
  return std::string(text::trim(summary));
}

Source play_source(const json::Value& detail) {
  Source source;
  auto names = split(json_str_view(detail, "vod_play_from"), "$$$");
  auto lists = split(json_str_view(detail, "vod_play_url"), "$$$");
  for (std::size_t i = 0; i < names.size() && i < lists.size(); ++i) {
    if (names[i].empty()) continue;
    auto episodes = parse_episode_list(lists[i], "播放");
    if (episodes.empty()) continue;
    source.urls.insert_or_assign(std::string(names[i]), std::move(episodes));
  }
  auto downloads = parse_episode_list(json_str_view(detail, "vod_down_url"), "下载");
  if (!downloads.empty()) source.urls.insert_or_assign("download", std::move(downloads));
  return source;
}

}  // namespace

std::string_view json_str_view(const json::Value& value, std::string_view name) {
  auto* object = value.get<json::Object>();
  if (!object) return {};
  // A raw value keeps one member per name, so the first match is the only one.
  for (const auto& [member_name, member] : *object) {
    if (member_name != name) continue;
    if (auto* text = member.get<std::string>()) return text::trim(*text);
    return {};
  }
  return {};
}

std::string json_str(const json::Value& value, std::string_view name) {
  return std::string(json_str_view(value, name));
}

std::string decode_html_entities(std::string_view text) {
  // "&" followed by any number of "amp;" collapses to "&" in one pass: repeating a replace-all until no
  // "&amp;" is left gives the same text, in time that grows with the square of the nesting.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    out.push_back(text[i]);
    if (text[i++] != '&') continue;
    while (text.substr(i, 4) == "amp;") i += 4;
  }
  replace_all(out, "&nbsp;", "");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#034;", "\"");
  replace_all(out, "&#039;", "'");
  replace_all(out, "&#040;", "");
  return std::string(text::trim(out));
}

std::vector<Episode> parse_episode_list(std::string_view text, std::string_view default_label) {
  std::vector<Episode> episodes;
  for (std::string_view piece : split(text, "#")) {
    auto dollar = piece.find('$');
    if (dollar == std::string_view::npos) continue;
    std::string_view label = text::trim(piece.substr(0, dollar));
    std::string_view url = text::trim(piece.substr(dollar + 1));
    if (url.empty()) continue;
    episodes.emplace_back(std::string(label.empty() ? default_label : label), std::string(url));
  }
  return episodes;
}

void prefer_text(std::string& target, std::string_view candidate) {
  if (starts_with_placeholder(target) || (candidate.size() > target.size() && !starts_with_placeholder(candidate)))
    target = std::string(candidate);
}

Detail crawled_detail_to_vod(const Crawled& crawled, const Site& site) {
  return crawled_detail_to_vod(crawled, site, local_utc_offset().value_or(fallback_utc_offset));
}

Detail crawled_detail_to_vod(const Crawled& crawled, const Site& site, int utc_offset_seconds) {
  return convert_crawled_item(crawled, site, utc_offset_seconds).detail;
}

ConvertedItem convert_crawled_item(const Crawled& crawled, const Site& site, int utc_offset_seconds) {
  const json::Value& detail = crawled.data.detail.json.value();
  ConvertedItem converted;
  Detail& vod = converted.detail;
  vod.id = crawled.id;
  vod.updated = crawled.updated;
  vod.custom = 3;
  vod.meta.crawled_revision = crawled.meta.revision;

  Data& data = vod.data;
  data.published = parse_publication_date(json_str_view(detail, "vod_pubdate"), utc_offset_seconds);
  data.poster = json_str(detail, "vod_pic");
  std::string summary = clean_summary(json_str_view(detail, "vod_content"));
  std::string memo = json_str(detail, "vod_remarks");
  data.kind = kind_of(json_str(detail, "type_name"), json_str(detail, "vod_class"));
  data.tag = json_str(detail, "vod_tag");
  data.location = json_str(detail, "vod_area");
  data.language = json_str(detail, "vod_lang");
  data.writer = json_str(detail, "vod_writer");
  data.director = json_str(detail, "vod_director");
  data.actor = json_str(detail, "vod_actor");
  data.douban = parse_douban(detail);
  data.source.emplace(site.id.text(), play_source(detail));

  vod.title = decode_html_entities(crawled.title);
  data.summary = decode_html_entities(summary);
  data.memo = decode_html_entities(memo);
  data.alias = decode_html_entities(crawled.meta.alias);
  data.subtitle = decode_html_entities(crawled.meta.subtitle);

  converted.title_forms = title_forms(vod.title);
  const TitleForms& forms = converted.title_forms;
  if (forms.normalized != vod.title) {
    vod.meta.hash = MetaHash{forms.hash};
    vod.meta.normalized_title = forms.normalized;
  }
  vod.created = now_millis();
  return converted;
}

}  // namespace tarn::lib
