// The page data of every page: the records that pages put into their templates' `ctx`, and one page record
// per page with `com` first and then the page's own keys in their fixed order. `push_lua` (lua_push.hpp)
// turns any of them into the Lua table `ctx`, field by field in declaration order, so the declaration order
// below is the order of the keys.
//
// Nothing here is optional and nothing is floating-point: a value a page may lack is the empty text or 0,
// scores are texts, record ids are the 36-character lower-case hyphenated text, times are Unix milliseconds
// (templates show them with `to_datetime`). Plain values, safe to move between threads.
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tarn_web/db/log/msg.hpp"
#include "tarn_web/web/prelude/com.hpp"

namespace tarn::web {

// --- records ----------------------------------------------------------------------------------------------

struct DoubanView {
  std::string id;     // empty without a rating
  std::string score;  // one decimal, "0.0" without a rating
};

struct ChannelView {
  std::string code;
  std::string title;
};

struct SourceUrl {
  std::string title;  // the episode's name
  std::string url;    // its play address, as crawled
};

struct SourceSite {
  std::string id;  // the resource site's id
};

struct VodSourceView {
  SourceSite site;
  ChannelView channel;
  std::vector<SourceUrl> urls;  // the episodes, in play order
};

struct VodView {
  std::string id;
  std::string title;
  std::int64_t updated = 0;
  std::int64_t published = 0;
  std::string poster;
  std::vector<std::string> posters;
  std::string alias;
  std::string subtitle;
  std::string summary_html;  // escaped already, line feeds as <br>: the one value templates write raw
  std::string memo;
  std::string kind;
  std::string tag;
  std::string location;
  std::string language;
  std::string writer;
  std::string director;
  std::string actor;
  DoubanView douban;
  std::map<std::string, VodSourceView> sources;  // by channel code
};

struct ChannelRow {
  std::string site_id;
  std::string site_title;
  std::string channel_code_source;
  std::string channel_code;
  std::string title;
  std::uint16_t weight = 0;
};

struct IndexVod {
  std::string id;
  std::string title;
  std::int64_t updated = 0;
  std::string poster;
  std::string summary;
  std::string memo;
  std::string kind;
  std::string tag;
  std::string location;
  std::string language;
  std::string writer;
  std::string director;
  std::string actor;
  DoubanView douban;
};

struct VodLists {
  std::vector<IndexVod> last_updated;
};

struct SearchVod {
  std::string id;
  std::string title;
  std::string poster;
  std::string memo;
  std::string summary;
  std::string kind;
  std::int64_t updated = 0;
  DoubanView douban;
};

struct SiteTitle {
  std::string title;
};

struct AdminVodRow {
  std::string id;
  std::int64_t modified = 0;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::int16_t custom = 0;  // the record's flag bits
  std::string title;
  std::string major_id;
  SiteTitle site;
};

struct CrawledRow {
  std::string id;
  std::int64_t modified = 0;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::string title;
  std::string kind;
  std::string memo;
  SiteTitle site;
  DoubanView douban;
};

struct MinorView {
  std::string id;
  std::string title;
};

struct MajorView {
  std::string id;
  std::vector<MinorView> minors;
};

struct SiteRow {
  std::string id;
  std::string title;
  std::string home_url;
  std::uint32_t detail_interval = 0;       // ms
  std::uint32_t detail_hours_before = 0;   // hours
  std::uint32_t detail_sleep_minutes = 0;  // minutes
  bool crawling_detail = false;
  bool crawling_list = false;
};

struct AccountUser {
  std::string username;
  std::string nickname;
  std::int16_t role = 0;
};

struct AdminUserRow {
  std::string username;
  std::string nickname;
  std::int64_t created = 0;
  std::int64_t visited = 0;
  std::int16_t role = 0;
};

BOOST_DESCRIBE_STRUCT(DoubanView, (), (id, score))
BOOST_DESCRIBE_STRUCT(ChannelView, (), (code, title))
BOOST_DESCRIBE_STRUCT(SourceUrl, (), (title, url))
BOOST_DESCRIBE_STRUCT(SourceSite, (), (id))
BOOST_DESCRIBE_STRUCT(VodSourceView, (), (site, channel, urls))
BOOST_DESCRIBE_STRUCT(VodView, (),
                      (id, title, updated, published, poster, posters, alias, subtitle, summary_html, memo, kind, tag,
                       location, language, writer, director, actor, douban, sources))
BOOST_DESCRIBE_STRUCT(ChannelRow, (), (site_id, site_title, channel_code_source, channel_code, title, weight))
BOOST_DESCRIBE_STRUCT(IndexVod, (),
                      (id, title, updated, poster, summary, memo, kind, tag, location, language, writer, director,
                       actor, douban))
BOOST_DESCRIBE_STRUCT(VodLists, (), (last_updated))
BOOST_DESCRIBE_STRUCT(SearchVod, (), (id, title, poster, memo, summary, kind, updated, douban))
BOOST_DESCRIBE_STRUCT(SiteTitle, (), (title))
BOOST_DESCRIBE_STRUCT(AdminVodRow, (), (id, modified, created, updated, custom, title, major_id, site))
BOOST_DESCRIBE_STRUCT(CrawledRow, (), (id, modified, created, updated, title, kind, memo, site, douban))
BOOST_DESCRIBE_STRUCT(MinorView, (), (id, title))
BOOST_DESCRIBE_STRUCT(MajorView, (), (id, minors))
BOOST_DESCRIBE_STRUCT(SiteRow, (),
                      (id, title, home_url, detail_interval, detail_hours_before, detail_sleep_minutes, crawling_detail,
                       crawling_list))
BOOST_DESCRIBE_STRUCT(LogRow, (), (id, created, level, msg))
BOOST_DESCRIBE_STRUCT(AccountUser, (), (username, nickname, role))
BOOST_DESCRIBE_STRUCT(AdminUserRow, (), (username, nickname, created, visited, role))

// --- one record per page ----------------------------------------------------------------------------------

// "index.html"
struct IndexPage {
  Com com;
  VodLists vod_lists;
};

// "error/err_404.html"
struct NotFoundPage {
  Com com;
};

// "vod/detail.html"
struct VodDetailPage {
  Com com;
  VodView vod;
  std::vector<ChannelView> channels;
};

// "vod/play.html"
struct VodPlayPage {
  Com com;
  VodView vod;
  std::vector<ChannelView> channels;
  std::string ch;
  std::uint64_t ep = 0;  // counted from 1
};

// "vod/search.html"; an offset_next of 0 means there is no next page.
struct SearchPage {
  Com com;
  std::string kw;
  std::uint64_t offset_prev = 0;
  std::uint64_t offset_next = 0;
  std::vector<SearchVod> vods;
  std::string err_msg;
};

// "auth.html"
struct AuthPage {
  Com com;
  std::string username;
  std::string nickname;
  std::string sign_in_err;
  std::string sign_up_err;
  std::string next;
  bool sign_in_checked = false;
  bool sign_up_checked = false;
};

// "account.html"
struct AccountPage {
  Com com;
  AccountUser user;
  std::string err_msg;
};

// "site.html"
struct SiteSettingPage {
  Com com;
  bool sign_up_enabled = false;
};

// "user.html"
struct UserListPage {
  Com com;
  std::vector<AdminUserRow> users;
  std::uint64_t offset_prev = 0;
  std::uint64_t offset_next = 0;
  bool sign_up_enabled = false;
  std::string link_token;  // the session's token, which the sign-up switch links carry (admin/link_token.hpp)
};

// "log.html"
struct LogPage {
  Com com;
  std::vector<LogRow> logs;
  std::string kw;
  std::uint64_t offset_prev = 0;
  std::uint64_t offset_next = 0;
};

// "vod/index.html"
struct AdminVodListPage {
  Com com;
  std::uint64_t offset_prev = 0;
  std::uint64_t offset_next = 0;
  std::string kw;
  std::uint64_t count_last_24_hours = 0;
  std::uint64_t count_all = 0;
  std::vector<AdminVodRow> vods;
};

// "rsrc/detail.html"
struct VodRecordPage {
  Com com;
  VodView vod;
  std::vector<ChannelRow> channels;
  MajorView major;
  std::vector<MinorView> minors;
};

// "vod/channel.html"
struct ChannelPage {
  Com com;
  std::vector<ChannelRow> channels;
  std::string err_msg;
};

// "rsrc/index.html"
struct CrawledListPage {
  Com com;
  std::uint64_t offset_prev = 0;
  std::uint64_t offset_next = 0;
  std::string kw;
  std::uint64_t count_last_24_hours = 0;
  std::uint64_t count_all = 0;
  std::vector<CrawledRow> vods;
};

// "rsrc/site.html"
struct SiteListPage {
  Com com;
  std::uint64_t offset_prev = 0;
  std::uint64_t offset_next = 0;
  std::string err_msg;
  std::vector<SiteRow> sites;
  std::string link_token;  // the session's token, which the crawl-control links carry (admin/link_token.hpp)
};

BOOST_DESCRIBE_STRUCT(IndexPage, (), (com, vod_lists))
BOOST_DESCRIBE_STRUCT(NotFoundPage, (), (com))
BOOST_DESCRIBE_STRUCT(VodDetailPage, (), (com, vod, channels))
BOOST_DESCRIBE_STRUCT(VodPlayPage, (), (com, vod, channels, ch, ep))
BOOST_DESCRIBE_STRUCT(SearchPage, (), (com, kw, offset_prev, offset_next, vods, err_msg))
BOOST_DESCRIBE_STRUCT(AuthPage, (),
                      (com, username, nickname, sign_in_err, sign_up_err, next, sign_in_checked, sign_up_checked))
BOOST_DESCRIBE_STRUCT(AccountPage, (), (com, user, err_msg))
BOOST_DESCRIBE_STRUCT(SiteSettingPage, (), (com, sign_up_enabled))
BOOST_DESCRIBE_STRUCT(UserListPage, (), (com, users, offset_prev, offset_next, sign_up_enabled, link_token))
BOOST_DESCRIBE_STRUCT(LogPage, (), (com, logs, kw, offset_prev, offset_next))
BOOST_DESCRIBE_STRUCT(AdminVodListPage, (), (com, offset_prev, offset_next, kw, count_last_24_hours, count_all, vods))
BOOST_DESCRIBE_STRUCT(VodRecordPage, (), (com, vod, channels, major, minors))
BOOST_DESCRIBE_STRUCT(ChannelPage, (), (com, channels, err_msg))
BOOST_DESCRIBE_STRUCT(CrawledListPage, (), (com, offset_prev, offset_next, kw, count_last_24_hours, count_all, vods))
BOOST_DESCRIBE_STRUCT(SiteListPage, (), (com, offset_prev, offset_next, err_msg, sites, link_token))

}  // namespace tarn::web
