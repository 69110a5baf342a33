/*
 * Builds the content of a fake video resource site from nothing but the options and constant
 * tables, so the same options always give the same bytes. An item number is turned into a title
 * number (shifted per site so that sites share titles). That title number picks the words, the
 * kind and, through `mix` with a different second argument per field, every made-up value. The
 * public functions combine these helpers. `collection_page` chooses the time window and the page,
 * then emits detail or list JSON items, newest first. `poster_svg` draws a poster from the same
 * title.
 */
#include "tarn_lib/func/tests/resource_site.hpp"

#include <fmt/format.h>
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

namespace tarn::lib::testing {
namespace {

namespace json = boost::json;

// Title words: a title is a first word and a second word, and a season or sequel number from the second
// round of the table on. Every pair is one title.
constexpr std::array<std::string_view, 48> first_words = {
    "长安", "北城", "雾港", "青山", "星河", "白夜", "南风", "烟雨", "海上", "无名", "江湖", "大漠",
    "山城", "旧巷", "远山", "孤岛", "夜航", "春风", "冬至", "霜降", "赤焰", "碧海", "苍穹", "深海",
    "边城", "天光", "晚秋", "暮色", "风起", "云间", "雪落", "花开", "浮生", "人间", "归乡", "逐梦",
    "破晓", "微光", "长夜", "流金", "锦绣", "山河", "黎明", "朝歌", "沧海", "骊歌", "燕归", "灯火"};
// There are 48 first words and 40 second words, so 1920 distinct base titles exist before sequel
// numbers start.
constexpr std::array<std::string_view, 40> second_words = {
    "往事", "追凶", "迷局", "少年", "奇谭", "归途", "来信", "之夏", "密码", "行动", "风云", "传说", "疑案", "恋曲",
    "时光", "档案", "守望", "谜城", "暗涌", "长歌", "故人", "纪事", "日记", "秘境", "猎人", "旅人", "书院", "人家",
    "岁月", "之约", "惊澜", "风华", "繁星", "烟火", "明月", "浪潮", "无间", "之心", "侦探", "江山"};
// Title numbers at or above this value repeat a base title as a later season or sequel: title 1920
// is round 1 of pair 0.
constexpr int title_pairs = static_cast<int>(first_words.size() * second_words.size());

// One row of the kind table. `series` decides whether an item has many episodes and whether later
// rounds are named "第N季" or get a plain number.
struct Kind {
  std::string_view type_name;
  std::string_view classes;
  std::string_view area;
  std::string_view lang;
  bool series;
};

// An item's `type_id` is its row's index here plus one, so reordering rows changes every item's
// `type_id`.
constexpr std::array<Kind, 10> kinds = {{
    {"国产剧", "剧情,悬疑", "大陆", "国语", true},
    {"国产剧", "古装,爱情", "大陆", "国语", true},
    {"国产剧", "都市,家庭", "大陆", "国语", true},
    {"韩剧", "爱情,喜剧", "韩国", "韩语", true},
    {"美剧", "犯罪,剧情", "美国", "英语", true},
    {"动作片", "动作,冒险", "香港", "粤语", false},
    {"喜剧片", "喜剧", "大陆", "国语", false},
    {"科幻片", "科幻,悬疑", "美国", "英语", false},
    {"动漫", "热血,冒险", "日本", "日语", true},
    {"纪录片", "自然,历史", "大陆", "国语", true},
}};

constexpr std::array<std::string_view, 24> surnames = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄",
                                                       "周", "吴", "徐", "孙", "胡", "朱", "高", "林",
                                                       "何", "郭", "马", "罗", "梁", "宋", "郑", "谢"};
constexpr std::array<std::string_view, 24> given_names = {
    "一鸣", "子轩", "雨桐", "思远", "晓峰", "嘉怡", "浩然", "若溪", "文博", "静怡", "志强", "梦琪",
    "天佑", "欣然", "俊杰", "诗涵", "明哲", "可馨", "建国", "秀英", "承泽", "书瑶", "立新", "安琪"};
constexpr std::array<std::string_view, 8> places = {"江南小镇", "北方边城", "海滨港口", "山间古寺",
                                                    "繁华都市", "西北荒漠", "雨林深处", "老城胡同"};
constexpr std::array<std::string_view, 6> events = {"一桩离奇的失踪案", "一封迟到二十年的来信", "一场突如其来的暴雨",
                                                    "一次意外的重逢",   "一笔来历不明的遗产",   "一段尘封的录音"};

// A well-mixed number of `a` and `b`, for choices that should look random but stay the same.
std::uint32_t mix(std::uint64_t a, std::uint64_t b = 0) {
  // Multiplies and adds both inputs, then alternates xor-shifts with a multiply so nearby inputs
  // give unrelated outputs. It keeps 32 bits from the middle of the result. There is no clock or
  // random source, so the output is the same in every run. The second argument works as a channel:
  // one title draws an independent value per field (7 for the score, 8 for the year, and so on).
  std::uint64_t x = a * 0x9E3779B97F4A7C15ULL + b * 0xC2B2AE3D27D4EB4FULL + 0x165667B19E3779F9ULL;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  return static_cast<std::uint32_t>(x >> 16);
}

template <class Table>
std::string_view pick(const Table& table, std::uint32_t n) {
  // Any `n` is valid; the modulo wraps it into the table.
  return table[n % table.size()];
}

std::string person(std::uint64_t seed) {
  // Channels 1 and 2 choose the surname and given name independently, so a seed maps to one of 576
  // names, and different seeds can produce the same name.
  return fmt::format("{}{}", pick(surnames, mix(seed, 1)), pick(given_names, mix(seed, 2)));
}

// Which title item `n` of the site carries: sites share titles as their numbers overlap.
int title_number(const ResourceSiteOptions& options, int n) { return n + (options.site - 1) * options.overlap; }

// Uses the pair rather than the full title number, so every season or sequel keeps the kind of its
// first round: titles 5 and 1925 are both row 5.
const Kind& kind_of(int title) { return kinds[static_cast<std::size_t>(title % title_pairs) % kinds.size()]; }

std::string title_text(int title) {
  int pair = title % title_pairs;
  int round = title / title_pairs;
  int first = pair % static_cast<int>(first_words.size());
  // Each first word meets every second word once per round, starting at a place of its own.
  int second = (pair / static_cast<int>(first_words.size()) + 7 * first) % static_cast<int>(second_words.size());
  std::string text =
      fmt::format("{}{}", first_words[static_cast<std::size_t>(first)], second_words[static_cast<std::size_t>(second)]);
  if (round == 0) return text;
  // Round 1 becomes "…第2季" for series and "…2" for films, so round 0 carries no number.
  return kind_of(title).series ? fmt::format("{} 第{}季", text, round + 1) : fmt::format("{}{}", text, round + 1);
}

std::int64_t item_time(const ResourceSiteOptions& options, int n) {
  // Items are 300 seconds (five minutes) apart. Odd items are pushed later by `revision` minutes,
  // so a revision changes their date.
  std::int64_t time = options.epoch + static_cast<std::int64_t>(n) * 300;
  if (n % 2 == 1) time += options.revision * 60;
  return time;
}

// "YYYY-MM-DD HH:MM:SS" in the machine's local time, as a site in the same zone writes it.
std::string local_time_text(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // `localtime_r` uses the process's time zone, so the text changes with `TZ`. `tm_year` counts
  // from 1900 and `tm_mon` from 0, hence the corrections below.
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

int episode_count(const ResourceSiteOptions& options, int n, int title) {
  const Kind& kind = kind_of(title);
  if (!kind.series) return 1;
  // Documentaries have 6 episodes; other series have 12 plus 0 to 28 by the title's channel 3, so
  // 12 to 40. Films always have 1. Odd items then gain one episode per revision.
  int base = kind.type_name == "纪录片" ? 6 : 12 + static_cast<int>(mix(static_cast<std::uint64_t>(title), 3) % 29);
  return base + (n % 2 == 1 ? options.revision : 0);
}

std::array<std::string, 2> source_codes(int site) {
  // Sites 1 to 4 have fixed source codes; any other site number gets generated ones, for example
  // site 7 gets "s7m3u8" and "s7yun".
  static constexpr std::array<std::array<std::string_view, 2>, 4> codes = {
      {{"ffm3u8", "lzm3u8"}, {"bfzym3u8", "wjm3u8"}, {"hnm3u8", "snm3u8"}, {"kbm3u8", "tkm3u8"}}};
  if (site >= 1 && site <= static_cast<int>(codes.size())) {
    const auto& pair = codes[static_cast<std::size_t>(site - 1)];
    return {std::string(pair[0]), std::string(pair[1])};
  }
  return {fmt::format("s{}m3u8", site), fmt::format("s{}yun", site)};
}

std::string episode_name(const Kind& kind, int e, int count) {
  if (!kind.series) return "正片";
  // The padding follows the count: 12 episodes give "第01集", while 100 or more give "第001集". Films
  // have a single entry named "正片".
  return count >= 100 ? fmt::format("第{:03}集", e) : fmt::format("第{:02}集", e);
}

// "第01集$<address>#第02集$<address>…" for one source.
std::string play_list(const ResourceSiteOptions& options, int n, int title, std::string_view code) {
  int count = episode_count(options, n, title);
  std::string list;
  for (int e = 1; e <= count; ++e) {
    if (e > 1) list += '#';
    // Each address is unique per site, item, source and episode. For example, site 1, item 5, code
    // "ffm3u8", episode 3 gives "<media_url>hls/1-5-ffm3u8-3/index.m3u8".
    list += fmt::format("{}${}hls/{}-{}-{}-{}/index.m3u8", episode_name(kind_of(title), e, count), options.media_url,
                        options.site, n, code, e);
  }
  return list;
}

std::string remarks(const ResourceSiteOptions& options, int n, int title) {
  const Kind& kind = kind_of(title);
  // A film reads "HD中字" only for an odd item after at least one revision, so a revision changes
  // the remark as well as the date.
  if (!kind.series) return n % 2 == 1 && options.revision > 0 ? "HD中字" : "HD";
  int count = episode_count(options, n, title);
  // About one series in three (by the title's channel 4) is marked complete; the rest read
  // "更新至第N集". Both use the current episode count.
  return mix(static_cast<std::uint64_t>(title), 4) % 3 == 0 ? fmt::format("全{}集", count)
                                                            : fmt::format("更新至第{}集", count);
}

std::string summary(int title) {
  auto seed = static_cast<std::uint64_t>(title);
  // The summary's last person uses seed 3t+3, the same as `vod_director`, so the director named in
  // the text matches the field.
  return fmt::format(
      "<p>{}的{}在{}之后，与多年未见的{}重新走到一起。两人循着线索追查下去，却发现《{}"
      "》背后牵连着一段被刻意遗忘的往事。"
      "</p><p>{}执导，讲述普通人在时代洪流中的选择与坚守。</p>",
      pick(places, mix(seed, 5)), person(seed * 3 + 1), pick(events, mix(seed, 6)), person(seed * 3 + 2),
      title_text(title), person(seed * 3 + 3));
}

json::object detail_item(const ResourceSiteOptions& options, int n) {
  int title = title_number(options, n);
  const Kind& kind = kind_of(title);
  auto seed = static_cast<std::uint64_t>(title);
  auto codes = source_codes(options.site);
  // The score runs from 50 to 94 and is shown below as "5.0" to "9.4".
  std::uint32_t score = 50 + mix(seed, 7) % 45;
  json::object item;
  // `vod_id` depends on the item number and repeats across sites. `vod_douban_id` depends on the
  // title, so overlapping sites give a shared title the same value.
  item["vod_id"] = 10000 + n;
  item["vod_name"] = title_text(title);
  item["vod_sub"] = "";
  item["vod_en"] = "";
  item["vod_time"] = local_time_text(item_time(options, n));
  // The pointer difference recovers the row index of `kind` within `kinds`.
  item["type_id"] = 1 + static_cast<int>(&kind - kinds.data());
  item["type_name"] = kind.type_name;
  item["vod_class"] = kind.classes;
  item["vod_tag"] = "";
  item["vod_pic"] = fmt::format("{}poster/{}/{}.svg", options.media_url, options.site, n);
  item["vod_remarks"] = remarks(options, n, title);
  item["vod_area"] = kind.area;
  item["vod_lang"] = kind.lang;
  // Both the year and the pubdate's year use channel 8, so the two fields always agree.
  item["vod_year"] = std::to_string(2015 + mix(seed, 8) % 11);
  item["vod_pubdate"] =
      fmt::format("{}-{:02}-{:02}", 2015 + mix(seed, 8) % 11, 1 + mix(seed, 9) % 12, 1 + mix(seed, 10) % 28);
  item["vod_actor"] = fmt::format("{},{},{}", person(seed * 5 + 1), person(seed * 5 + 2), person(seed * 5 + 3));
  item["vod_director"] = person(seed * 3 + 3);
  item["vod_writer"] = person(seed * 5 + 4);
  item["vod_content"] = summary(title);
  item["vod_douban_id"] = 30000000 + title * 7;
  item["vod_douban_score"] = fmt::format("{}.{}", score / 10, score % 10);
  // "$$$" separates the two sources; `vod_play_url` lists their episode lists in the same order.
  item["vod_play_from"] = fmt::format("{}$$${}", codes[0], codes[1]);
  item["vod_play_url"] =
      fmt::format("{}$$${}", play_list(options, n, title, codes[0]), play_list(options, n, title, codes[1]));
  return item;
}

// Only the short subset of fields; ids, names, times and remarks match `detail_item` for the same
// item.
json::object list_item(const ResourceSiteOptions& options, int n) {
  int title = title_number(options, n);
  const Kind& kind = kind_of(title);
  auto codes = source_codes(options.site);
  json::object item;
  item["vod_id"] = 10000 + n;
  item["vod_name"] = title_text(title);
  item["type_id"] = 1 + static_cast<int>(&kind - kinds.data());
  item["type_name"] = kind.type_name;
  item["vod_en"] = "";
  item["vod_time"] = local_time_text(item_time(options, n));
  item["vod_remarks"] = remarks(options, n, title);
  item["vod_play_from"] = fmt::format("{}$$${}", codes[0], codes[1]);
  return item;
}

// Escapes the four characters that would break the SVG text element or an attribute; all other
// bytes, including multi-byte UTF-8, pass through unchanged.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Uses the same title mapping as the generated items, so a test can predict a crawled name.
std::string item_title(const ResourceSiteOptions& options, int n) { return title_text(title_number(options, n)); }

std::string collection_page(const ResourceSiteOptions& options, std::string_view kind, int page,
                            std::optional<int> hours, std::int64_t now) {
  // Items are dated in order, so those of the window are the newest ones.
  int shown = options.items;
  // Walks down from the newest item while it lies inside the window, then turns the first item
  // outside it into a count. With revision 0, 48 items, one hour and `now` equal to item 47's
  // time, items 47 down to 35 qualify (item 35 is exactly 3600 s older), so 13 are shown.
  if (hours && *hours > 0) {
    std::int64_t since = now - static_cast<std::int64_t>(*hours) * 3600;
    while (shown > 0 && item_time(options, shown - 1) >= since) --shown;
    shown = options.items - shown;
  }
  // A page size below 1 is raised to 1, so the division cannot be by zero; a page below 1 is read
  // as page 1.
  int size = std::max(1, options.page_size);
  int pagecount = (shown + size - 1) / size;
  page = std::max(1, page);
  json::array list;
  // Slot `i` counts from the newest item. With 48 items and 20 per page, page 3 holds slots 40 to
  // 47, which are items 7 down to 0, and `pagecount` is 3. A page past the end gives an empty list
  // with the same counts.
  for (int i = (page - 1) * size; i < std::min(shown, page * size); ++i) {
    int n = options.items - 1 - i;
    list.push_back(kind == "detail" ? detail_item(options, n) : list_item(options, n));
  }
  json::object answer;
  answer["code"] = 1;
  answer["msg"] = "数据列表";
  answer["page"] = page;
  answer["pagecount"] = pagecount;
  // `limit` is a string while `total` and `pagecount` are numbers, matching the form the site
  // serves.
  answer["limit"] = std::to_string(size);
  answer["total"] = shown;
  answer["list"] = std::move(list);
  return json::serialize(answer);
}

std::string poster_svg(const ResourceSiteOptions& options, int n) {
  int title = title_number(options, n);
  auto seed = static_cast<std::uint64_t>(title);
  std::string text = title_text(title);
  // The accent hue lies 140 to 219 degrees around the wheel from the background hue.
  unsigned hue = mix(seed, 11) % 360;
  unsigned accent = (hue + 140 + mix(seed, 12) % 80) % 360;
  // Chinese characters are three bytes each; the title's width decides its size.
  std::size_t glyphs = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, which gives the number of code points.
  for (unsigned char c : text) glyphs += (c & 0xC0) != 0x80;
  // The font is 220 divided by the glyph count, kept between 22 and 46. A four-character title
  // gives 55, capped to 46. Adding " 第2季" makes eight glyphs, giving 27.
  int font = static_cast<int>(std::clamp<std::size_t>(220 / std::max<std::size_t>(glyphs, 1), 22, 46));
  int ridge = 230 + static_cast<int>(mix(seed, 13) % 60);
  const Kind& kind = kind_of(title);
  // Argument 0 (the hue) is reused by the gradient and the ridge. The ridge points vary around one
  // seeded height. The title's baseline is 330 minus the font size, so a larger title sits higher
  // and keeps clear of the kind line at y 358.
  return fmt::format(
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="270" height="380" viewBox="0 0 270 380">)svg"
      R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">)svg"
      R"svg(<stop offset="0" stop-color="hsl({0},45%,40%)"/><stop offset="1" stop-color="hsl({0},60%,12%)"/>)svg"
      R"svg(</linearGradient></defs><rect width="270" height="380" fill="url(#g)"/>)svg"
      R"svg(<circle cx="{1}" cy="{2}" r="{3}" fill="hsl({4},75%,65%)" opacity="0.45"/>)svg"
      R"svg(<path d="M0 {5} L70 {6} L130 {7} L200 {8} L270 {9} L270 380 L0 380 Z" fill="hsl({0},45%,8%)" opacity="0.8"/>)svg"
      R"svg(<text x="22" y="{10}" font-family="WenQuanYi Micro Hei,sans-serif" font-size="{11}" font-weight="bold")svg"
      R"svg( fill="#fff">{12}</text>)svg"
      R"svg(<text x="24" y="{13}" font-family="WenQuanYi Micro Hei,sans-serif" font-size="15" fill="#e8e8e8">{14} · {15}</text>)svg"
      R"svg(</svg>)svg",
      hue, 60 + mix(seed, 14) % 150, 90 + mix(seed, 15) % 80, 40 + mix(seed, 16) % 40, accent, ridge, ridge - 60,
      ridge - 10, ridge - 80, ridge - 30, 330 - font, font, xml_text(text), 358, kind.type_name, kind.area);
}

}  // namespace tarn::lib::testing
