// The catalogues the page benchmarks serve: a working folder for the program with resource sites, their
// channels and a video catalogue made the way the crawler makes it (each crawled item converted and stored
// by `store_crawled`). `fill`: one site, three items to a title one after the other, as several sites publish
// a new episode within minutes, so that two records in three are minors of a major. `series`: 12,000 items
// of 40 sites shaped as resource sites of series are (below). And, for the crawl-load run, more resource
// sites whose detail crawler the program arms at start.
//
//   pages_catalogue fill <folder> <records>     prints "detail <id>" and "search <keyword>"
//   pages_catalogue series <folder>             prints "frequent|rare|missing <word>", "group <id>" (the
//                                               largest public group's major), "lone <id>" (a record with no
//                                               minors) and "shape …" lines: what the catalogue holds
//   pages_catalogue sites <folder> <url>...     one site per collection address, crawled with no pause
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tarn_lib/catalogue/title.hpp"
#include "tarn_lib/db/json/value.hpp"
#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/store.hpp"
#include "tarn_lib/func/collection.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/web/vod/testing/catalogue.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/reply.hpp"
#include "util/runtime/runtime.hpp"

namespace {

using namespace tarn;
using tarn::web::testing::CollectionItem;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "pages_catalogue: " << what << std::endl;
  std::exit(1);
}

// Titles as resource sites write them.
std::string sample_title(int n) {
  static const char* forms[] = {
      "庆余年第{}季",      "庆余年 第{}季 国语版", "The Last of Us S{:02}",  "繁花{}【高清】",
      "哈哈哈哈哈 第{}期", "名侦探柯南：剧场版{}", "Friends Season {} 英语", "甄嬛传{} 粤语版 HD",
  };
  return fmt::format(fmt::runtime(forms[n % std::size(forms)]), n / std::size(forms) + 1);
}

// A detail item of the usual size: 40 episodes on two play sources, a download list, a summary of a few
// lines, a rating.
CollectionItem sample_item(int n, int title) {
  std::string m3u8, yun;
  for (int e = 1; e <= 40; ++e) {
    m3u8 += fmt::format("{}第{:02}集$https://v.example/{}/{}/index.m3u8", e > 1 ? "#" : "", e, n, e);
    yun += fmt::format("{}第{:02}集$https://yun.example/share/{}-{}", e > 1 ? "#" : "", e, n, e);
  }
  return {
      .vod_id = n + 1,
      .name = sample_title(title),
      .time = "2024-01-01 00:00:00",
      .type = n % 20 == 7 ? "伦理片" : (n % 3 == 0 ? "国产剧" : "动作片"),
      .pic = fmt::format("https://img.example/{}.jpg", n),
      .remarks = fmt::format("更新至{}集", n % 40 + 1),
      .content =
          "<p>一个发生在江南小城的故事。第一行&amp;nbsp;<br/>第二行：人物介绍与剧情梗概，"
          "讲述了主人公在时代变迁中的成长与抉择。</p>",
      .play_from = "m3u8$$$yun",
      .play_url = m3u8 + "$$$" + yun,
      .down_url = fmt::format("下载$https://download.example/{}.mp4", n),
      .douban_id = 1000000 + n,
      .douban_score = fmt::format("{}.{}", 5 + n % 5, n % 10),
  };
}

lib::Site insert_site(std::string title, std::string home_url, std::int64_t detail_sleep_for) {
  lib::Site site;
  site.id = new_record_id(now_millis());
  site.created = site.modified = now_millis();
  site.title = std::move(title);
  site.home_url = std::move(home_url);
  site.meta.open_id.admin.id = new_record_id_text();
  site.meta.crawling.detail.setting = {0, detail_sleep_for, 0};
  site.meta.crawling.list.setting = {0, 0, 0};
  auto reply = make_reply<lib::LibResult<lib::Site>>();
  auto stored =
      lib::request_site(lib::RsrcMsg::Insert{std::move(site), std::move(reply.first)}, std::move(reply.second));
  if (!stored) fail("insert a site: " + stored.error().debug());
  return std::move(*stored);
}

// Each site's sources mapped as an admin maps them: every site's m3u8 to "hd", its yun to "yun".
void save_channels(const std::vector<lib::Site>& sites) {
  web::SettingChannel setting;
  for (const lib::Site& site : sites) {
    setting.channels[site.id.text()].items = {
        {.channel_code_source = "m3u8", .channel_code = "hd", .title = "高清", .weight = 9},
        {.channel_code_source = "yun", .channel_code = "yun", .title = "云播", .weight = 5},
        {.channel_code_source = "download", .channel_code = "", .title = "下载", .weight = 0},
    };
  }
  Runtime runtime(1);
  auto reply = make_reply<web::SettingResult>();
  auto get = web::request_setting(web::SettingMsg::Get{web::SettingCode::Channel, std::move(reply.first)},
                                  std::move(reply.second));
  web::SettingResult row = runtime.block_on(std::move(get));
  if (!row) fail("read the channels: " + row.error().debug());
  row->data = web::setting_channel_to_json(setting).value();
  auto saved_reply = make_reply<web::SettingResult>();
  auto save = web::request_setting(web::SettingMsg::Save{std::move(*row), std::move(saved_reply.first)},
                                   std::move(saved_reply.second));
  if (auto saved = runtime.block_on(std::move(save)); !saved) fail("save the channels: " + saved.error().debug());
}

void fill(int records) {
  lib::Site site = insert_site("甲站", "https://a.example/", 0);
  save_channels({site});
  auto conn = lib::open_ready_database(lib::vod_db_spec);
  if (!conn) fail("open the video database: " + conn.error().debug());
  RecordId detail_id;
  for (int n = 0; n < records; ++n) {
    if (n % 1000 == 0 && !conn->execute_batch("BEGIN;")) fail("begin");
    auto item = lib::json::parse(web::testing::collection_item_json(sample_item(n, n / 3)));
    if (!item) fail("item JSON: " + item.error().text());
    lib::Crawled crawled = lib::crawled_from_item(*item, site, lib::CrawlerKind::Detail, 8 * 3600);
    crawled.updated = 1700000000000 + static_cast<std::int64_t>(n) * 60000;
    auto stored = lib::store_crawled(*conn, crawled, site);
    if (!stored) fail("store: " + stored.error().debug());
    // The newest group's major: the first of its three records.
    if (n % 3 == 0) detail_id = stored->id;
    if ((n % 1000 == 999 || n == records - 1) && !conn->execute_batch("COMMIT;")) fail("commit");
  }
  std::cout << "detail " << detail_id.text() << "\nsearch 庆余年\n";
}

// --- The catalogue shaped as resource sites of series are --------------------------------------------------
//
// Titles come in families (a name, its seasons, its language versions), and each season or version is
// published by many sites, each spelling it its own way ("长河第1季", "长河 第一季", "长河【第1季】"…), so the
// store's duplicate lookup puts them in one group under the first one stored. Then what an admin does by
// hand through the admin pages' writes: some groups hidden (their major), a language version merged under
// its season (a chain of two links), a hidden record inside such a chain.

constexpr int series_sites = 40;
constexpr int series_records = 12000;
constexpr std::string_view frequent_word = "长河";
constexpr std::string_view rare_word = "白鹿原";
constexpr std::string_view missing_word = "不存在的片名";

// A fixed stream of numbers (splitmix64), so every run makes the same catalogue on any machine or library.
class Numbers {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_ = 33;
};

// One season or version of a title: a record for each site that publishes it.
struct SeriesGroup {
  std::string name;
  int season = 0;       // 0: a title without seasons
  std::string version;  // "", or the word of a language or a form ("国语", "粤语", "剧场")
  int sites = 1;
  int episodes = 40;
  std::string alias;                   // vod_en, as two sites in three send it
  bool hide_major = false;             // the admin hid the group's major
  int merge_into = -1;                 // the admin made this group's major a minor of that group's major
  bool hide_minor = false;             // the admin hid one of the group's minors
  std::vector<std::string> spellings;  // the titles sites give it, all of one normalised form
  std::vector<RecordId> ids;           // as stored, the major first
};

std::string chinese_number(int n) {
  static const char* digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (n < 10) return digits[n];
  std::string text = n >= 20 ? digits[n / 10] : "";
  text += "十";
  if (n % 10 != 0) text += digits[n % 10];
  return text;
}

// The ways sites spell the group's title; those that do not normalise as the first does are dropped, so
// that every spelling lands in the one group. False when a group of another title normalises the same.
bool spell_titles(SeriesGroup& group, std::set<std::string>& normalized_titles) {
  const std::string& n = group.name;
  std::vector<std::string> names;
  if (group.season == 0) {
    names = {n, "《" + n + "》", "【" + n + "】"};
  } else {
    int s = group.season;
    std::string c = chinese_number(s);
    names = {fmt::format("{}第{}季", n, s),     fmt::format("{} 第{}季", n, s),    fmt::format("{} 第{}季", n, c),
             fmt::format("{}【第{}季】", n, s), fmt::format("{}（第{}季）", n, s), fmt::format("{} 第{:02}季", n, s),
             fmt::format("{}第{}季", n, c),     fmt::format("{} 第 {} 季", n, s)};
  }
  std::vector<std::string> spellings;
  if (group.version.empty()) {
    spellings = std::move(names);
  } else {
    const std::string& v = group.version;
    const std::string tails[] = {" " + v + "版", v + "版", " " + v, "（" + v + "版）", "[" + v + "]"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      spellings.push_back(names[i] + tails[i % std::size(tails)]);
      spellings.push_back(names[i] + tails[(i + 2) % std::size(tails)]);
    }
  }
  std::string normalized = lib::normalize_title(spellings.front());
  if (!normalized_titles.insert(normalized).second) return false;
  std::erase_if(spellings, [&](const std::string& title) { return lib::normalize_title(title) != normalized; });
  group.spellings = std::move(spellings);
  return true;
}

// The frequent word's families, as a catalogue of many sites has them: 750 records in 26 groups, two of them
// merged by the admin under a season's group, so 24 groups of up to 37 records: 16 under a public major,
// 8 whose major the admin hid.
std::vector<SeriesGroup> frequent_groups() {
  std::vector<SeriesGroup> groups;
  auto add = [&](std::string name, int season, std::string version, int sites, std::string alias) {
    groups.push_back({.name = std::move(name),
                      .season = season,
                      .version = std::move(version),
                      .sites = sites,
                      .alias = std::move(alias)});
    return groups.size() - 1;
  };
  // The largest group: a major and 36 minors, each of its own site.
  add("长河", 1, "", 37, "changhe");
  std::size_t second = add("长河", 2, "", 30, "changhe");
  std::size_t third = add("长河", 3, "", 29, "changhe");
  for (int season = 4; season <= 6; ++season) add("长河", season, "", 38 - season, "changhe");
  for (int season = 1; season <= 6; ++season) add("长河", season, "国语", 35 - season, "changhe");
  add("长河", 0, "剧场", 28, "changhe");
  add("长河落日", 0, "", 27, "changheluori");
  add("星辰长河", 1, "", 26, "xingchenchanghe");
  add("长河之恋", 0, "", 25, "changhezhilian");
  // A language version merged under its season, one of its minors hidden: 36 records in a chain.
  std::size_t merged = add("长河", 2, "粤语", 6, "changhe");
  groups[merged].merge_into = static_cast<int>(second);
  groups[merged].hide_minor = true;
  // The same, its major hidden: its five minors hang below a hidden record inside the season's group.
  merged = add("长河", 3, "粤语", 6, "changhe");
  groups[merged].merge_into = static_cast<int>(third);
  groups[merged].hide_major = true;
  // Groups the admin hid whole.
  const std::tuple<const char*, int, const char*, int, const char*> hidden[] = {
      {"长河", 7, "", 35, "changhe"},
      {"长河", 7, "国语", 34, "changhe"},
      {"长河", 1, "粤语", 33, "changhe"},
      {"长河", 4, "粤语", 32, "changhe"},
      {"长河", 5, "粤语", 31, "changhe"},
      {"长河", 6, "粤语", 30, "changhe"},
      {"长河落日", 0, "国语", 28, "changheluori"},
      {"星辰长河", 2, "", 25, "xingchenchanghe"},
  };
  for (const auto& [name, season, version, sites, alias] : hidden) {
    groups[add(name, season, version, sites, alias)].hide_major = true;
  }
  return groups;
}

// Every other family: names of two to four characters that hold none of the searched words' characters,
// one to eight seasons or none, some with a Mandarin or Cantonese version; most titles on a few sites,
// one family in twenty on ten to 35.
void add_other_families(std::vector<SeriesGroup>& groups, std::set<std::string>& normalized_titles, Numbers& numbers,
                        int records) {
  static const std::pair<const char*, const char*> syllables[] = {
      {"青", "qing"}, {"山", "shan"}, {"雪", "xue"},  {"风", "feng"},  {"月", "yue"},    {"星", "xing"},
      {"云", "yun"},  {"海", "hai"},  {"林", "lin"},  {"梦", "meng"},  {"花", "hua"},    {"城", "cheng"},
      {"春", "chun"}, {"秋", "qiu"},  {"夜", "ye"},   {"光", "guang"}, {"江", "jiang"},  {"湖", "hu"},
      {"剑", "jian"}, {"侠", "xia"},  {"龙", "long"}, {"凤", "feng"},  {"宫", "gong"},   {"锦", "jin"},
      {"绣", "xiu"},  {"烟", "yan"},  {"雨", "yu"},   {"寒", "han"},   {"霜", "shuang"}, {"古", "gu"},
      {"今", "jin"},  {"天", "tian"}, {"地", "di"},   {"玄", "xuan"},  {"黄", "huang"},  {"金", "jin"},
      {"玉", "yu"},   {"冰", "bing"}, {"火", "huo"},  {"鸟", "niao"},  {"松", "song"},   {"竹", "zhu"},
  };
  std::set<std::string> names;
  int total = 0;
  for (const auto& group : groups) total += group.sites;
  while (total < records) {
    std::string name, alias;
    for (int chars = 2 + numbers.below(3); chars > 0; --chars) {
      const auto& [character, syllable] = syllables[numbers.below(static_cast<int>(std::size(syllables)))];
      name += character;
      alias += syllable;
    }
    if (!names.insert(name).second) continue;
    bool popular = numbers.unit() < 0.05;
    int seasons = numbers.unit() < 0.55 ? 0 : 1 + numbers.below(8);
    std::vector<std::string> versions{""};
    if (numbers.unit() < 0.2) versions.push_back("国语");
    if (numbers.unit() < 0.08) versions.push_back("粤语");
    for (int season = seasons == 0 ? 0 : 1; season <= seasons && total < records; ++season) {
      for (const auto& version : versions) {
        int sites = popular ? 10 + numbers.below(26) : 1 + static_cast<int>(std::pow(numbers.unit(), 4) * 12);
        SeriesGroup group{.name = name,
                          .season = season,
                          .version = version,
                          .sites = std::min(sites, records - total),
                          .episodes = season == 0 ? 1 : 12 + numbers.below(29),
                          .alias = alias};
        if (group.sites == 0 || !spell_titles(group, normalized_titles)) continue;
        total += group.sites;
        groups.push_back(std::move(group));
      }
    }
  }
}

CollectionItem series_item(const SeriesGroup& group, std::size_t group_index, int site, int vod_id) {
  std::string m3u8, yun;
  for (int e = 1; e <= group.episodes; ++e) {
    std::string episode = group.episodes == 1 ? "HD" : fmt::format("第{:02}集", e);
    m3u8 += fmt::format("{}{}$https://v{}.example/{}/{}/index.m3u8", e > 1 ? "#" : "", episode, site, vod_id, e);
    yun += fmt::format("{}{}$https://yun{}.example/share/{}-{}", e > 1 ? "#" : "", episode, site, vod_id, e);
  }
  int shown_episodes = std::max(1, group.episodes - site % 3);
  return {
      .vod_id = vod_id,
      .name = group.spellings[(static_cast<std::size_t>(site) * 7 + group_index) % group.spellings.size()],
      .time = "2024-01-01 00:00:00",
      .type = group.season == 0 ? "剧情片" : "国产剧",
      .pic = fmt::format("https://img{}.example/{}.jpg", site, vod_id),
      .remarks = group.episodes == 1 ? "HD" : fmt::format("更新至{}集", shown_episodes),
      .content =
          "<p>一个发生在江南小城的故事。第一行&amp;nbsp;<br/>第二行：人物介绍与剧情梗概，"
          "讲述了主人公在时代变迁中的成长与抉择。</p>",
      .play_from = "m3u8$$$yun",
      .play_url = m3u8 + "$$$" + yun,
      .down_url = fmt::format("下载$https://download{}.example/{}.mp4", site, vod_id),
      .douban_id = 2000000 + static_cast<int>(group_index),
      .douban_score = fmt::format("{}.{}", 5 + group_index % 5, group_index % 10),
  };
}

// The admin's hand on one stored record, as the admin pages write it: read as stored, changed, updated.
void change_record(sql::Connection& conn, const RecordId& id, const std::function<void(lib::Detail&)>& change) {
  auto record = lib::get_detail(conn, id, lib::Loaded::AsStored);
  if (!record) fail("read " + id.text() + ": " + record.error().debug());
  change(*record);
  if (auto done = lib::update_detail(conn, *record); !done) fail("update " + id.text() + ": " + done.error().debug());
}

// What the catalogue holds, counted from the table as the program left it: the searched words' titles and
// public majors (as the public search filters them), the groups by their chains of major links, the hidden
// records.
void report_shape(sql::Connection& conn, const RecordId& lone_id) {
  struct Row {
    bool shown = false;
    std::optional<std::string> major;
    std::string title;
  };
  std::map<std::string, Row> rows;
  auto stmt = conn.prepare(
      "SELECT \"id\", \"custom\", \"meta\" ->> '$.major.id', \"title\" FROM \"vod_detail\" WHERE \"deleted\" = 0");
  if (!stmt) fail("count: " + stmt.error().debug());
  for (;;) {
    auto row = stmt->step();
    if (!row) fail("count: " + row.error().debug());
    if (!*row) break;
    auto id = stmt->column_id(0);
    auto custom = stmt->column_int64(1);
    auto major = stmt->column_optional_text(2);
    auto title = stmt->column_text(3);
    if (!id || !custom || !major || !title) fail("count: a row that does not read");
    rows[id->text()] = {(*custom & lib::custom_public) != 0, std::move(*major), std::move(*title)};
  }
  // Each record's major at the end of its chain, and how many links away.
  std::map<std::string, std::pair<std::string, int>> roots;
  std::map<std::string, int> group_sizes;
  for (const auto& [id, row] : rows) {
    std::string at = id;
    int links = 0;
    while (links < 20) {
      auto found = rows.find(at);
      if (found == rows.end() || !found->second.major) break;
      at = *found->second.major;
      ++links;
    }
    roots[id] = {at, links};
    ++group_sizes[at];
  }
  auto words = [&](std::string_view word) {
    int titles = 0, public_majors = 0;
    for (const auto& [id, row] : rows) {
      if (row.title.find(word) == std::string::npos) continue;
      ++titles;
      if (row.shown && !row.major) ++public_majors;
    }
    return std::pair{titles, public_majors};
  };
  std::string largest;
  int groups = 0, grouped = 0, hidden = 0, hidden_in_groups = 0, deep = 0;
  for (const auto& [root, size] : group_sizes) {
    if (size < 2) continue;
    ++groups;
    grouped += size;
    if (rows[root].shown && (largest.empty() || size > group_sizes[largest])) largest = root;
  }
  if (largest.empty()) fail("no public group");
  for (const auto& [id, row] : rows) {
    if (roots[id].second >= 2) ++deep;
    if (row.shown) continue;
    ++hidden;
    if (group_sizes[roots[id].first] > 1) ++hidden_in_groups;
  }
  int largest_deepest = 0;
  std::set<std::string> largest_titles;
  for (const auto& [id, root] : roots) {
    if (root.first != largest) continue;
    largest_deepest = std::max(largest_deepest, root.second);
    largest_titles.insert(rows[id].title);
  }
  auto [frequent_titles, frequent_public] = words(frequent_word);
  auto [rare_titles, rare_public] = words(rare_word);
  auto [missing_titles, missing_public] = words(missing_word);
  const Row& lone = rows[lone_id.text()];
  if (lone.major || group_sizes[lone_id.text()] != 1 || !lone.shown) fail("the lone record is in a group");
  std::cout << "frequent " << frequent_word << "\nrare " << rare_word << "\nmissing " << missing_word << "\ngroup "
            << largest << "\nlone " << lone_id.text() << "\n";
  std::cout << fmt::format(
      "shape {} records; {} groups of 2 or more hold {} of them, the largest public one {} records (a major and "
      "{} minors, {} link{} deep, {} spellings: {})\n",
      rows.size(), groups, grouped, group_sizes[largest], group_sizes[largest] - 1, largest_deepest,
      largest_deepest == 1 ? "" : "s", largest_titles.size(), fmt::join(largest_titles, ", "));
  std::cout << fmt::format(
      "shape {} hidden records, {} of them inside groups; {} records two links or more below "
      "their major\n",
      hidden, hidden_in_groups, deep);
  std::cout << fmt::format(
      "shape frequent {}: {} titles, {} public majors; rare {}: {} titles, {} public majors; "
      "missing {}: {} titles\n",
      frequent_word, frequent_titles, frequent_public, rare_word, rare_titles, rare_public, missing_word,
      missing_titles);
  std::cout << fmt::format("shape lone record: {} (no major, no minors)\n", lone.title);
}

void fill_series() {
  std::vector<lib::Site> sites;
  for (int s = 1; s <= series_sites; ++s)
    sites.push_back(insert_site(fmt::format("资源站{:02}", s), fmt::format("https://zy{}.example/", s), 0));
  save_channels(sites);

  std::set<std::string> normalized_titles;
  std::vector<SeriesGroup> groups = frequent_groups();
  groups.push_back({.name = std::string(rare_word), .sites = 3, .episodes = 1, .alias = "bailuyuan"});
  groups.push_back(
      {.name = std::string(rare_word), .version = "国语", .sites = 1, .episodes = 1, .alias = "bailuyuan"});
  const std::size_t lone = groups.size();
  groups.push_back({.name = "雾里青山", .season = 1, .sites = 1, .alias = "wuliqingshan"});
  for (auto& group : groups)
    if (!spell_titles(group, normalized_titles)) fail("two groups of one title: " + group.name);
  Numbers numbers;
  add_other_families(groups, normalized_titles, numbers, series_records);

  // Every record to store, as (group, site), in an order that mixes sites and groups as crawls meet them.
  std::vector<std::pair<std::size_t, int>> items;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<int> order(series_sites);
    std::iota(order.begin(), order.end(), 0);
    for (int i = series_sites - 1; i > 0; --i) std::swap(order[i], order[numbers.below(i + 1)]);
    for (int i = 0; i < groups[g].sites; ++i) items.emplace_back(g, order[i]);
  }
  for (std::size_t i = items.size() - 1; i > 0; --i)
    std::swap(items[i], items[static_cast<std::size_t>(numbers.below(static_cast<int>(i) + 1))]);

  auto conn = lib::open_ready_database(lib::vod_db_spec);
  if (!conn) fail("open the video database: " + conn.error().debug());
  std::vector<int> vod_ids(series_sites, 0);
  for (std::size_t n = 0; n < items.size(); ++n) {
    auto [g, site] = items[n];
    SeriesGroup& group = groups[g];
    if (n % 1000 == 0 && !conn->execute_batch("BEGIN;")) fail("begin");
    auto item = lib::json::parse(web::testing::collection_item_json(series_item(group, g, site, ++vod_ids[site])));
    if (!item) fail("item JSON: " + item.error().text());
    lib::Crawled crawled = lib::crawled_from_item(*item, sites[site], lib::CrawlerKind::Detail, 8 * 3600);
    if (site % 3 != 0) crawled.meta.alias = group.alias;
    crawled.updated = 1700000000000 + static_cast<std::int64_t>(n) * 60000;
    auto stored = lib::store_crawled(*conn, crawled, sites[site]);
    if (!stored) fail("store: " + stored.error().debug());
    // The store must have grouped it as the titles say: the group's first record is its major.
    bool as_planned = group.ids.empty() ? !stored->meta.major
                                        : stored->meta.major && stored->meta.major->id == group.ids.front().text();
    if (!as_planned) fail("not grouped as planned: " + crawled.title);
    group.ids.push_back(stored->id);
    if ((n % 1000 == 999 || n + 1 == items.size()) && !conn->execute_batch("COMMIT;")) fail("commit");
  }

  if (!conn->execute_batch("BEGIN;")) fail("begin");
  for (const auto& group : groups) {
    if (group.merge_into >= 0) {
      std::string major = groups[static_cast<std::size_t>(group.merge_into)].ids.front().text();
      change_record(*conn, group.ids.front(), [&](lib::Detail& record) { record.meta.major = lib::Major{major}; });
    }
    auto hide = [](lib::Detail& record) {
      record.custom = static_cast<std::int16_t>(record.custom & ~lib::custom_public);
    };
    if (group.hide_major) change_record(*conn, group.ids.front(), hide);
    if (group.hide_minor) change_record(*conn, group.ids[group.ids.size() / 2], hide);
  }
  if (!conn->execute_batch("COMMIT;")) fail("commit");
  report_shape(*conn, groups[lone].ids.front());
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[1] : "";
  if ((mode != "fill" && mode != "sites" && mode != "series") || (mode != "series" && argc < 4)) {
    std::cerr << "usage: pages_catalogue fill <folder> <records> | pages_catalogue series <folder> | "
                 "pages_catalogue sites <folder> <url>...\n";
    return 2;
  }
  std::filesystem::create_directories(argv[2]);
  std::filesystem::current_path(argv[2]);
  if (mode == "fill") {
    fill(std::atoi(argv[3]));
  } else if (mode == "series") {
    fill_series();
  } else {
    // The program arms a site's detail crawler at start; it starts a minute later and then runs on.
    for (int i = 3; i < argc; ++i) insert_site(fmt::format("负载站{}", i - 2), argv[i], 1);
  }
  std::cout.flush();
  // The database workers never stop; everything they were asked to write is written.
  std::_Exit(0);
}
