/*
 * Fills the test databases with a known catalogue. Two local site servers answer the collection
 * API with generated items. Each is stored as a resource site, and site A is crawled before site B
 * with crawl pacing zeroed. The channel setting is then saved, and major and minor record ids are
 * collected by title. Helpers insert, update and fetch records and copy the default theme. Any
 * failed step prints to stderr and aborts the process.
 */
#include "tarn_web/web/vod/testing/catalogue.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/func/crawl.hpp"
#include "tarn_lib/func/tests/site_server.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/reply.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web::testing {
namespace {

using lib::testing::SiteReply;
using lib::testing::SiteRequest;
using lib::testing::SiteServer;

constexpr int page_size = 20;

// Aborting stops the whole test binary at the first setup failure, with the reason printed.
[[noreturn]] void fail(std::string_view what) {
  std::cerr << "test catalogue: " << what << std::endl;
  std::abort();
}

template <class T>
T checked(lib::LibResult<T> result, std::string_view what) {
  if (!result) fail(fmt::format("{}: {}", what, result.error().debug()));
  return std::move(*result);
}

// A JSON string literal of a text without quotes, backslashes or control characters.
std::string json_text(std::string_view text) { return fmt::format("\"{}\"", text); }

std::string minute_time(int year, int minutes) {
  // Minutes become the time of day on January 1. For n = 75 this gives "2024-01-01 01:15:00", and
  // hours wrap after 1440 minutes.
  return fmt::format("{}-01-01 {:02}:{:02}:00", year, minutes / 60 % 24, minutes % 60);
}

std::vector<CollectionItem> site_a_items(const CatalogueOptions& options) {
  const std::string& media = options.media_url;
  std::vector<CollectionItem> items;
  for (int n = 1; n <= options.site_a_items; ++n) {
    std::string hls = media + "hls/index.m3u8";
    // The fields vary with n. For n = 15, the odd n picks the odd-numbered type, 15 % 3 == 0 gives
    // a douban id of 0, 15 % 5 == 0 gives an empty score, and the memo episode is 15 % 12 + 1 = 4.
    // In `play_url`, "$$$" separates two lists that match the two names in `play_from`: three
    // "#"-joined episodes, then one. `content` is a raw string that already holds its JSON
    // escapes, because `json_text` adds only the quotes.
    items.push_back({
        .vod_id = n,
        .name = catalogue_title(n),
        .time = minute_time(2024, n),
        .type = n % 20 == 0 ? "伦理片" : (n % 2 == 1 ? "剧情片" : "动作片"),
        .pic = fmt::format("{}poster/{}.svg", media, n),
        .remarks = fmt::format("更新至第{}集", n % 12 + 1),
        .content = fmt::format(R"(第{}部影片的简介。\n它说：\"好看\" & 'x' < 五)", n),
        .play_from = "m3u8$$$yun",
        .play_url = fmt::format(
            "第1集${0}?a={1}&e=1#第2集${0}?a={1}&e=2#第3集${0}?a={1}&e=3$$$正片$https://yun.example/a{1}", hls, n),
        .down_url = fmt::format("下载$http://download.example/a{}.mp4", n),
        .douban_id = n % 3 == 0 ? 0 : 1000 + n,
        .douban_score = n % 5 == 0 ? "" : fmt::format("{}.{}", 6 + n % 3, n % 10),
    });
  }
  return items;
}

std::vector<CollectionItem> site_b_items(const CatalogueOptions& options) {
  const std::string hls = options.media_url + "hls/index.m3u8";
  std::vector<CollectionItem> items;
  // These five items reuse titles 1 to 5 of site A and carry later times, so after the crawl they
  // join A's records as minors.
  for (int k = 1; k <= 5; ++k) {
    CollectionItem item;
    item.vod_id = 500 + k;
    item.name = catalogue_title(k);
    item.time = minute_time(2025, k);
    item.type = "剧情片";
    item.pic = fmt::format("{}poster/{}.svg", options.media_url, 500 + k);
    item.remarks = "已完结";
    item.content = "乙站的简介";
    item.play_from = "m3u8";
    item.play_url = fmt::format("第1集${0}?b={1}&e=1#第2集${0}?b={1}&e=2", hls, k);
    items.push_back(std::move(item));
  }
  // The first of these three records plays a "javascript:" address, and the other two play the HLS
  // file. None of them has a poster.
  const std::string urls[] = {"第1集$javascript:alert(document.domain)", fmt::format("第1集${}?b=7", hls),
                              fmt::format("第1集${}?b=8", hls)};
  for (int k = 1; k <= 3; ++k) {
    CollectionItem item;
    item.vod_id = 600 + k;
    item.name = fmt::format("乙片{}", k);
    item.time = minute_time(2023, k);
    item.type = "纪录片";
    item.remarks = "HD";
    item.play_from = "m3u8";
    item.play_url = urls[k - 1];
    items.push_back(std::move(item));
  }
  return items;
}

// Serves `items`, 20 to a page.
void serve_items(SiteServer& server, std::vector<CollectionItem> items) {
  // This is ceiling division: 45 items give (45 + 19) / 20 = 3 pages, and 0 items give 0 pages.
  int pages = (static_cast<int>(items.size()) + page_size - 1) / page_size;
  serve_collection(server, pages, [items = std::move(items)](int page) {
    // Pages count from 1. Page 3 of 45 items serves items 40 to 44, and a page past the end gets
    // an empty list.
    std::size_t first = static_cast<std::size_t>(page - 1) * page_size;
    std::size_t last = std::min(first + page_size, items.size());
    return first < last ? std::vector<CollectionItem>(items.begin() + first, items.begin() + last)
                        : std::vector<CollectionItem>();
  });
}

lib::Site stored_site(std::string title, const SiteServer& server) {
  lib::Site site;
  // The id derives from the current time, and the admin id is a fresh id text.
  site.id = new_record_id(now_millis());
  site.created = site.modified = now_millis();
  site.title = std::move(title);
  site.home_url = server.url("/");
  site.meta.open_id.admin.id = new_record_id_text();
  site.meta.crawling.detail.setting = {0, 0, 0};
  site.meta.crawling.list.setting = {0, 0, 0};
  // The site is inserted through the resource worker, and the stored site is returned.
  return checked(lib::request_site([&](lib::SiteReply reply) {
                   return lib::RsrcMsg::Insert{std::move(site), std::move(reply)};
                 }),
                 "insert a site");
}

void crawl(Runtime& runtime, const lib::Site& site) {
  // This is a detail crawl of that one site into the resource and video databases, with a fresh
  // cancellation token.
  lib::CrawlJob job{lib::clone_site(site), lib::rsrc_db(),           lib::vod_db(),
                    CancellationToken(),   lib::CrawlerKind::Detail, {}};
  checked(runtime.block_on(lib::crawl_site(std::move(job))), "crawl " + site.title);
}

void save_channels(Runtime& runtime, const TestCatalogue& catalogue) {
  SettingChannel setting;
  // For site A, source "m3u8" becomes channel "hd" with weight 9 and "yun" gets weight 5.
  // "download" has no code and weight 0, so `playable_channel_items` drops it.
  setting.channels[catalogue.site_a.id.text()].items = {
      {.channel_code_source = "m3u8", .channel_code = "hd", .title = "高清", .weight = 9},
      {.channel_code_source = "yun", .channel_code = "yun", .title = "云播", .weight = 5},
      {.channel_code_source = "download", .channel_code = "", .title = "下载", .weight = 0},
  };
  setting.channels[catalogue.site_b.id.text()].items = {
      {.channel_code_source = "m3u8", .channel_code = "bhd", .title = "备用", .weight = 7},
  };
  // The stored row is read first so that only its data is replaced before saving.
  auto get = request_setting([](SettingReply reply) {
    return SettingMsg::Get{SettingCode::Channel, std::move(reply)};
  });
  SettingResult row = runtime.block_on(std::move(get));
  if (!row) fail("read the channel setting: " + row.error().debug());
  auto data = setting_channel_to_json(setting);
  if (!data) fail("write the channel setting: " + data.error().debug());
  row->data = std::move(*data);
  auto save = request_setting([&](SettingReply reply) { return SettingMsg::Save{std::move(*row), std::move(reply)}; });
  SettingResult saved = runtime.block_on(std::move(save));
  if (!saved) fail("save the channel setting: " + saved.error().debug());
}

}  // namespace

std::string collection_item_json(const CollectionItem& item) {
  // The doubled braces are literal braces in fmt. Numbers go in unquoted, and area, language,
  // actors, director and publication date are the same for every item.
  return fmt::format(R"({{"vod_id":{},"vod_name":{},"vod_time":{},"type_name":{},"vod_pic":{},"vod_remarks":{},)"
                     R"("vod_content":{},"vod_play_from":{},"vod_play_url":{},"vod_down_url":{},"vod_douban_id":{},)"
                     R"("vod_douban_score":{},"vod_area":"大陆","vod_lang":"国语","vod_actor":"演员甲,演员乙",)"
                     R"("vod_director":"导演丙","vod_pubdate":"2020-05-01"}})",
                     item.vod_id, json_text(item.name), json_text(item.time), json_text(item.type), json_text(item.pic),
                     json_text(item.remarks), json_text(item.content), json_text(item.play_from),
                     json_text(item.play_url), json_text(item.down_url), item.douban_id, json_text(item.douban_score));
}

void serve_collection(SiteServer& server, int pages, std::function<std::vector<CollectionItem>(int)> page_items) {
  server.route("/api.php/provide/vod/", [pages, page_items = std::move(page_items)](const SiteRequest& request) {
    int page = 1;
    // The digits after "pg=" are parsed. When none follow, `from_chars` leaves `page` at 1.
    if (auto at = request.target.find("pg="); at != std::string::npos) {
      std::from_chars(request.target.data() + at + 3, request.target.data() + request.target.size(), page);
    }
    std::string list;
    for (const auto& item : page_items(page)) {
      if (!list.empty()) list += ',';
      list += collection_item_json(item);
    }
    return SiteReply::json(fmt::format(R"({{"code":1,"page":{},"pagecount":{},"list":[{}]}})", page, pages, list));
  });
}

// The number is zero-padded to three digits, so 7 gives "影片007". Both sites use this for their
// shared titles.
std::string catalogue_title(int n) { return fmt::format("影片{:03}", n); }

TestCatalogue fill_test_catalogue(const CatalogueOptions& options) {
  // The current pacing is saved and restored after the crawl, so other tests keep their own.
  const lib::CrawlPacing pacing = lib::crawl_pacing();
  lib::set_crawl_pacing({std::chrono::milliseconds(0), std::chrono::milliseconds(1)});
  Runtime runtime(2);
  TestCatalogue catalogue;
  {
    // The servers live only in this block and are gone once both crawls finish.
    SiteServer a;
    SiteServer b;
    serve_items(a, site_a_items(options));
    serve_items(b, site_b_items(options));
    catalogue.site_a = stored_site("甲站", a);
    catalogue.site_b = stored_site("乙站", b);
    // A first: B's records of the same titles then join A's as minors.
    crawl(runtime, catalogue.site_a);
    crawl(runtime, catalogue.site_b);
  }
  lib::set_crawl_pacing(pacing);
  save_channels(runtime, catalogue);

  // One admin listing of up to 100000 records is read. Records with a major go to `minor_ids`, and
  // for a repeated title the last one listed wins.
  auto all = checked(lib::request_vod_details([](lib::DetailsReply reply) {
                       return lib::VodMsg::AdminList{0, 100000, std::move(reply)};
                     }),
                     "list the records");
  for (const auto& record : all) {
    (record.meta.major ? catalogue.minor_ids : catalogue.major_ids)[record.title] = record.id;
  }
  return catalogue;
}

lib::Detail insert_record(lib::Detail record) {
  // The record goes straight to the video worker, and the stored record comes back.
  return checked(lib::request_vod_detail(lib::vod_db(),
                                         [&](lib::DetailReply reply) {
                                           return lib::VodMsg::Insert{std::move(record), std::move(reply)};
                                         }),
                 "insert a record");
}

lib::Detail update_record(lib::Detail record) {
  return checked(lib::request_vod_detail(lib::vod_db(),
                                         [&](lib::DetailReply reply) {
                                           return lib::VodMsg::Update{std::move(record), std::move(reply)};
                                         }),
                 "update a record");
}

lib::Detail get_record(const RecordId& id) {
  return checked(
      lib::request_vod_detail(
          lib::vod_db(), [&](lib::DetailReply reply) { return lib::VodMsg::Get{.id = id, .reply = std::move(reply)}; }),
      "get a record");
}

void copy_default_theme(const std::string& source_dir, const std::string& dir) {
  namespace fs = std::filesystem;
  // The directories are created first, then the theme is copied recursively, overwriting files
  // already present.
  fs::path target = fs::path(dir) / "templates" / "default";
  fs::create_directories(target);
  fs::copy(fs::path(source_dir) / "templates" / "default", target,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace tarn::web::testing
