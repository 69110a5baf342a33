/*
 * Builds page data for tests and benchmarks that looks like catalogue records, without any
 * database. fixture_index_vods picks a value from each constant table by record number. The page
 * builders combine such records with fixture_vod, fixture_channels and a Com from build_com or
 * build_com_from_uri. fixture_session gives each signed-in page a session opened from a store made
 * for that one call. Apart from sessions, every value follows from the record number and the media
 * prefix, so the same arguments give the same data.
 */
#include "tarn_web/web/prelude/testing/page_fixtures.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "tarn_web/web/prelude/lua_helpers.hpp"
#include "tarn_web/web/session.hpp"

namespace tarn::web::testing {
namespace {

// There are 24 titles; records past the 24th reuse them with a round number appended (see
// fixture_index_vods).
constexpr std::array titles = {
    "山海情",           "漫长的季节",    "繁花",       "狂飙",     "人世间",     "流浪地球2",
    "满江红",           "封神第一部",    "长安三万里", "消失的她", "孤注一掷",   "奥本海默",
    "我的阿勒泰",       "庆余年 第二季", "与凤行",     "承欢记",   "玫瑰的故事", "墨雨云间",
    "唐朝诡事录之西行", "南来北往",      "新生",       "边水往事", "白夜破晓",   "我是刑警",
};
// The tables have different sizes (8, 8 and 5), so kind, memo and location fall into different
// combinations from record to record. They include an empty memo and a kind that lists several
// values with commas.
constexpr std::array kinds = {"国产剧", "剧情片", "动作片", "动画片", "综艺", "科幻片", "悬疑剧", "纪录片,自然,历史"};
constexpr std::array memos = {"更新至第12集", "HD国语", "已完结", "第20240612期", "正片", "更新至36集", "4K", ""};
constexpr std::array locations = {"大陆", "香港", "美国", "日本", "韩国"};

// Example: n = 1 gives "0190a0b0-0001-8000-8000-000000000001". The second group takes n modulo
// 0xffff and the last group the full n.
std::string id_of(std::size_t n) { return fmt::format("0190a0b0-{:04x}-8000-8000-{:012x}", n % 0xffff, n); }

std::string summary_of(std::size_t n) {
  // n is zero-based but the summary is numbered from 1; the "\n" gives the templates a line break
  // to deal with.
  return fmt::format(
      "第{}个故事。上世纪九十年代，西海固的移民们在福建的对口帮扶下，将荒凉的戈壁滩变成了金沙滩。"
      "年轻的干部们带领乡亲们奋斗，历经艰难，终于摆脱贫困，走上致富之路。\n剧中人物性格鲜明，情节真实动人。",
      n + 1);
}

}  // namespace

UserSession fixture_session(const std::optional<User>& user) {
  // Without a user the session is anonymous and no store is made.
  if (!user) return UserSession();
  SessStore store;
  SessionRecord record{.data = {.user_id = user->data.open_id.session.id, .auth_hash = user->auth_hash},
                       .expiry_date = store.now() + std::chrono::milliseconds(session_lifetime).count()};
  store.create(record);
  // The session is opened from cookie text built from the record's id and secret after create, the
  // same way a request's cookie is opened.
  auto session = RequestSession::open(store, session_cookie_value({record.id, record.secret}));
  return UserSession(std::move(session), user);
}

std::vector<IndexVod> fixture_index_vods(std::size_t count, const std::string& media) {
  std::vector<IndexVod> vods;
  vods.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    IndexVod vod;
    // Ids start at id_of(1), so record 0 has the same id as fixture_vod.
    vod.id = id_of(n + 1);
    vod.title = titles[n % titles.size()];
    // Example: with 24 titles, n = 24 gives "山海情 (2)", and n = 48 starts the third round with "
    // (3)".
    if (n >= titles.size()) vod.title += fmt::format(" ({})", n / titles.size() + 1);
    // The markup title of record 3 replaces whatever title the cycle gave it.
    if (n == 3) vod.title = "<b>粗体</b>&\"引号\" <script>alert(1)</script>";
    // Each record is one hour (3,600,000 ms) older than the one before it, which puts the list
    // newest first.
    vod.updated = 1'718'000'000'000 - static_cast<std::int64_t>(n) * 3'600'000;
    // Only record 5 gets the "javascript:" poster; every other record gets
    // "<media>poster/<n+1>.svg".
    vod.poster = n == 5 ? "javascript:alert(1)" : fmt::format("{}poster/{}.svg", media, n + 1);
    vod.summary = summary_of(n);
    vod.memo = memos[n % memos.size()];
    vod.kind = kinds[n % kinds.size()];
    vod.tag = "剧情,家庭";
    vod.location = locations[n % locations.size()];
    vod.language = "国语";
    vod.writer = "王三毛";
    vod.director = "孔笙";
    vod.actor = "黄轩,张嘉益,闫妮,热依扎";
    // Records with n % 4 == 2 have no Douban id and a rating of "0.0". The others get id
    // 26,000,000 + n and rating "<6 + n%4>.<n%10>", so n = 3 gives "9.3" and n = 4 gives "6.4".
    vod.douban = n % 4 == 2 ? DoubanView{"", "0.0"}
                            : DoubanView{std::to_string(26'000'000 + n), fmt::format("{}.{}", 6 + n % 4, n % 10)};
    vods.push_back(std::move(vod));
  }
  return vods;
}

std::vector<ChannelView> fixture_channels() {
  // "ffm3u8" as the crawler adds a channel code it meets: titled with the code itself.
  return {{"hd", "高清线路"},  {"sd", "标清线路"},   {"web", "网页播放"},
          {"bad", "备用线路"}, {"ffm3u8", "ffm3u8"}, {"", "下载"}};
}

VodView fixture_vod(const std::string& media) {
  VodView vod;
  vod.id = id_of(1);
  vod.title = "山海情";
  vod.updated = 1'718'000'000'000;
  vod.published = 1'610'000'000'000;
  vod.poster = media + "poster/1.svg";
  vod.posters = {vod.poster};
  vod.alias = "Minning Town";
  vod.subtitle = "山海情 原声版";
  std::string summary = summary_of(0) + "\n<i>不是标签</i> & 更多";
  // As the detail page builds it: escaped, then line breaks.
  std::string html;
  // Example: "<i>" becomes "&lt;i&gt;" and each "\n" becomes "<br>", so the only markup left in
  // summary_html is the line breaks.
  for (char c : summary) {
    switch (c) {
      case '&': html += "&amp;"; break;
      case '<': html += "&lt;"; break;
      case '>': html += "&gt;"; break;
      case '"': html += "&#34;"; break;
      case '\'': html += "&#39;"; break;
      case '\n': html += "<br>"; break;
      default: html += c;
    }
  }
  vod.summary_html = html;
  vod.memo = "已完结";
  vod.kind = "国产剧";
  vod.tag = "剧情,扶贫,年代";
  vod.location = "大陆";
  vod.language = "国语";
  vod.writer = "王三毛,磊子";
  vod.director = "孔笙,孙墨龙";
  vod.actor = "黄轩,张嘉益,闫妮,热依扎,尤勇智,黄觉,姚晨";
  vod.douban = {"35076714", "9.3"};
  auto hls = [&](std::size_t count, const std::string& name) {
    std::vector<SourceUrl> urls;
    for (std::size_t i = 1; i <= count; ++i) {
      // The pattern arrives at run time, hence fmt::runtime. "第{:02}集" with i = 3 pads the number
      // to "03", while "第{}集" does not. Every episode plays the same "<media>hls/index.m3u8".
      urls.push_back({fmt::format(fmt::runtime(name), i), media + "hls/index.m3u8"});
    }
    return urls;
  };
  // Sources are keyed by channel code: "hd" has 12 HLS episodes, "sd" 3 and "ffm3u8" 2, while
  // "web" and "bad" hold fixed addresses.
  vod.sources["hd"] = {{"site-a"}, {"hd", "高清线路"}, hls(12, "第{:02}集")};
  vod.sources["sd"] = {{"site-b"}, {"sd", "标清线路"}, hls(3, "第{}集")};
  vod.sources["web"] = {{"site-b"}, {"web", "网页播放"}, {{"第1集", "https://player.example.com/play/1.html"}}};
  vod.sources["bad"] = {
      {"site-c"}, {"bad", "备用线路"}, {{"第1集", "javascript:alert(1)"}, {"第2集", "ftp://x/y.m3u8"}}};
  vod.sources["ffm3u8"] = {{"site-c"}, {"ffm3u8", "ffm3u8"}, hls(2, "第{}集")};
  return vod;
}

IndexPage fixture_index_page(std::size_t count, const std::string& media, const std::optional<User>& user) {
  IndexPage page;
  // The home page's Com has the address "/" and an empty page title.
  page.com = build_com("/", fixture_session(user), "");
  page.vod_lists.last_updated = fixture_index_vods(count, media);
  return page;
}

VodDetailPage fixture_detail_page(const std::string& media, const std::optional<User>& user) {
  VodDetailPage page;
  page.vod = fixture_vod(media);
  // The address carries the record's id, and the page title is the record's title followed by a
  // suffix.
  page.com = build_com_from_uri("/vod/detail/?id=" + page.vod.id, fixture_session(user), page.vod.title + " 详情");
  page.channels = fixture_channels();
  return page;
}

VodPlayPage fixture_play_page(const std::string& media, const std::string& ch, std::uint64_t ep,
                              const std::optional<User>& user) {
  VodPlayPage page;
  page.vod = fixture_vod(media);
  std::string episode;
  // The episode title is looked up only for a channel that exists and an ep from 1 to its episode
  // count. ep is one-based, so "hd" with ep 2 gives "第02集". Any other ep leaves the page title
  // ending in a space.
  if (auto source = page.vod.sources.find(ch);
      source != page.vod.sources.end() && ep >= 1 && ep <= source->second.urls.size()) {
    episode = source->second.urls[ep - 1].title;
  }
  // ch is URL-encoded into the address, while ep is written as a plain number.
  page.com = build_com_from_uri(fmt::format("/vod/play/?id={}&ch={}&ep={}", page.vod.id, url_enc(ch), ep),
                                fixture_session(user), page.vod.title + " " + episode);
  page.channels = fixture_channels();
  page.ch = ch;
  page.ep = ep;
  return page;
}

SearchPage fixture_search_page(const std::string& media, const std::string& kw, std::uint64_t offset,
                               std::uint64_t matches, const std::optional<User>& user) {
  SearchPage page;
  // The search box sends no offset; the pager's links do.
  std::string uri = "/vod/search/?kw=" + url_enc(kw);
  // Example: offset 0 gives "/vod/search/?kw=<encoded kw>" with no "&o=".
  if (offset != 0) uri += fmt::format("&o={}", offset);
  page.com = build_com_from_uri(uri, fixture_session(user), kw);
  page.kw = kw;
  // All `matches` records are built, and a window of at most 20 starting at offset is copied into
  // the page.
  auto all = fixture_index_vods(matches, media);
  for (std::uint64_t n = offset; n < matches && n < offset + 20; ++n) {
    const IndexVod& vod = all[n];
    page.vods.push_back({vod.id, vod.title, vod.poster, vod.memo, vod.summary, vod.kind, vod.updated, vod.douban});
  }
  // Example with 45 matches: offset 20 takes records 20 to 39, with next 40 and prev 0. Offset 40
  // takes 40 to 44, with next 0 because fewer than 20 came back, and prev 20.
  page.offset_next = page.vods.size() < 20 ? 0 : offset + 20;
  page.offset_prev = offset < 20 ? 0 : offset - 20;
  return page;
}

NotFoundPage fixture_not_found_page(const std::string& uri, const std::optional<User>& user) {
  // The 404 page carries only its Com, whose current address is uri as build_com_from_uri reduces
  // it.
  return {build_com_from_uri(uri, fixture_session(user), "404")};
}

}  // namespace tarn::web::testing
