// The catalogue the page benchmarks serve: a working folder for the program with a resource site, its
// channels and a video catalogue of the given size made the way the crawler makes it (each crawled item
// converted and stored by `store_crawled`, three items to a title one after the other, as several sites
// publish a new episode within minutes, so that two records in three are minors of a major), and, for the crawl-load
// run, more resource sites whose detail crawler the program arms at start.
//
//   pages_catalogue fill <folder> <records>     prints "detail <id>" and "search <keyword>"
//   pages_catalogue sites <folder> <url>...     one site per collection address, crawled with no pause
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tarn_lib/db/json/value.hpp"
#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/vod/schema.hpp"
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

void save_channels(const lib::Site& site) {
  web::SettingChannel setting;
  setting.channels[site.id.text()].items = {
      {.channel_code_source = "m3u8", .channel_code = "hd", .title = "高清", .weight = 9},
      {.channel_code_source = "yun", .channel_code = "yun", .title = "云播", .weight = 5},
      {.channel_code_source = "download", .channel_code = "", .title = "下载", .weight = 0},
  };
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
  save_channels(site);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::string(argv[1]) != "fill" && std::string(argv[1]) != "sites")) {
    std::cerr << "usage: pages_catalogue fill <folder> <records> | pages_catalogue sites <folder> <url>...\n";
    return 2;
  }
  std::filesystem::create_directories(argv[2]);
  std::filesystem::current_path(argv[2]);
  if (std::string(argv[1]) == "fill") {
    fill(std::atoi(argv[3]));
  } else {
    // The program arms a site's detail crawler at start; it starts a minute later and then runs on.
    for (int i = 3; i < argc; ++i) insert_site(fmt::format("负载站{}", i - 2), argv[i], 1);
  }
  std::cout.flush();
  // The database workers never stop; everything they were asked to write is written.
  std::_Exit(0);
}
