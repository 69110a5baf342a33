// The soak's helper on the program's working folder, run while the program is not running there.
//
//   soak_tool generate <folder> <site url>...
//     Stores one resource site per address, as the admin area adds them, crawls every site once with no
//     pauses (all at once, the real crawl loop into the real databases), adds the channel codes met, and
//     then gives each site the shortest pacing the admin area allows (a page a second, the detail crawler
//     every minute). Prints "id <record id>" for public majors to load detail pages with, and a summary.
//   soak_tool check <folder>
//     Runs PRAGMA integrity_check on each of the four databases and prints "integrity <file> <result>",
//     then "site <title>\t<detail page>\t<list page>" for every site and "records <n>" / "crawled <n>".
//
// Thread contract: a plain program; it runs a runtime of its own and blocks on the database workers.
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/func/crawl.hpp"
#include "tarn_web/db/log/worker.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "util/misc/fatal.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/reply.hpp"
#include "util/runtime/runtime.hpp"

namespace {

using namespace tarn;
using namespace tarn::lib;
using Clock = std::chrono::steady_clock;

template <class T>
T checked(LibResult<T> result, std::string_view what) {
  if (!result) fatal(fmt::format("{}: {}", what, result.error().debug()));
  return std::move(*result);
}

// Site names as the operator would type them.
std::string site_title(std::size_t i) {
  static constexpr std::string_view names[] = {"青木资源", "山海资源", "星辰资源", "云帆资源"};
  return i < std::size(names) ? std::string(names[i]) : fmt::format("资源站{}", i + 1);
}

Site store_site(std::size_t i, std::string home_url) {
  Site site;
  site.id = new_record_id(now_millis());
  site.created = now_millis();
  site.title = site_title(i);
  site.home_url = std::move(home_url);
  site.meta.open_id.admin.id = new_record_id_text();
  // No pauses while the catalogue is made; the soak's pacing is set afterwards.
  site.meta.crawling.detail.setting = {0, 0, 0};
  site.meta.crawling.list.setting = {0, 0, 0};
  auto reply = make_reply<LibResult<Site>>();
  return checked(request_site(RsrcMsg::Insert{std::move(site), std::move(reply.first)}, std::move(reply.second)),
                 "store a site");
}

// The shortest pacing the admin area gives a site: a page a second; the detail crawler again a minute after
// each run; the list crawler only by hand.
void set_soak_pacing(const Site& crawled) {
  auto get_reply = make_reply<LibResult<Site>>();
  Site site = checked(request_site(RsrcMsg::Get{crawled.id, std::move(get_reply.first)}, std::move(get_reply.second)),
                      "reload a site");
  site.meta.crawling.detail.setting = {1000, 60000, 0};
  site.meta.crawling.list.setting = {1000, 0, 0};
  auto reply = make_reply<LibResult<Site>>();
  checked(request_site(RsrcMsg::Update{std::move(site), std::move(reply.first)}, std::move(reply.second)),
          "set the pacing of a site");
}

void add_channel_codes(Runtime& runtime, const Site& site, ChannelCodes codes) {
  auto reply = make_reply<web::SettingResult>();
  auto request =
      web::request_setting(web::SettingMsg::AddChannelCodes{clone_site(site), std::move(codes), std::move(reply.first)},
                           std::move(reply.second));
  web::SettingResult added = runtime.block_on(std::move(request));
  if (!added) fatal("add the channel codes: " + added.error().debug());
}

std::uint64_t count_records() {
  auto reply = make_reply<LibResult<std::uint64_t>>();
  return checked(request_vod_count(VodMsg::Count{0, std::move(reply.first)}, std::move(reply.second)),
                 "count the records");
}

std::uint64_t count_crawled() {
  auto reply = make_reply<LibResult<std::uint64_t>>();
  return checked(request_crawled_count(CrawledMsg::Count{0, std::move(reply.first)}, std::move(reply.second)),
                 "count the crawled items");
}

std::vector<Site> all_sites() {
  auto reply = make_reply<LibResult<std::vector<Site>>>();
  return checked(request_sites(RsrcMsg::List{0, 65535, std::move(reply.first)}, std::move(reply.second)),
                 "list the sites");
}

// Public majors, spread over the whole catalogue: the pages a visitor reaches from lists and searches.
void print_detail_ids(std::uint64_t records) {
  constexpr std::uint64_t page = 500;
  std::uint64_t step = std::max<std::uint64_t>(page, records / 20);
  for (std::uint64_t offset = 0; offset < records; offset += step) {
    auto reply = make_reply<LibResult<std::vector<Detail>>>();
    auto details =
        checked(request_vod_details(VodMsg::AdminList{offset, page, std::move(reply.first)}, std::move(reply.second)),
                "list records");
    for (const Detail& d : details)
      if (!d.meta.major && (d.custom & 2) != 0) std::cout << "id " << d.id.text() << "\n";
  }
}

int generate(const std::filesystem::path& folder, std::vector<std::string> urls) {
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  set_crawl_pacing({std::chrono::milliseconds(0), std::chrono::milliseconds(1000)});
  Runtime runtime(static_cast<int>(urls.size()) + 2);

  std::vector<Site> sites;
  for (std::size_t i = 0; i < urls.size(); ++i) sites.push_back(store_site(i, std::move(urls[i])));

  auto start = Clock::now();
  std::vector<std::future<LibResult<ChannelCodes>>> runs;
  for (const Site& site : sites) {
    CrawlJob job{clone_site(site), rsrc_db(), vod_db(), CancellationToken{}, CrawlerKind::Detail, {}};
    runs.push_back(boost::asio::co_spawn(runtime.executor(), crawl_site(std::move(job)), boost::asio::use_future));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ChannelCodes codes = checked(runs[i].get(), "crawl " + sites[i].title);
    add_channel_codes(runtime, sites[i], std::move(codes));
    set_soak_pacing(sites[i]);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::uint64_t records = count_records();
  std::uint64_t crawled = count_crawled();
  print_detail_ids(records);
  std::cout << fmt::format("generated {} records from {} crawled items in {:.0f} s ({:.0f} items/s)\n", records,
                           crawled, seconds, static_cast<double>(crawled) / seconds);
  std::cout.flush();
  // The database workers never stop; everything they were asked to write is written.
  std::_Exit(0);
}

// Every row integrity_check returns, joined; "ok" for a sound file.
std::string integrity(const DatabaseSpec& spec) {
  auto conn = open_keyed(spec);
  if (!conn) return "cannot open: " + conn.error().debug();
  auto stmt = conn->prepare("PRAGMA integrity_check;");
  if (!stmt) return "cannot prepare: " + stmt.error().debug();
  std::string result;
  for (;;) {
    auto row = stmt->step();
    if (!row) return result + " / failed: " + row.error().debug();
    if (!*row) break;
    if (!result.empty()) result += " / ";
    result += stmt->column_text(0).value_or("?");
  }
  return result;
}

int check(const std::filesystem::path& folder) {
  std::filesystem::current_path(folder);
  bool sound = true;
  for (const DatabaseSpec* spec : {&web::log_db_spec, &web::web_db_spec, &rsrc_db_spec, &vod_db_spec}) {
    std::string result = integrity(*spec);
    sound = sound && result == "ok";
    std::cout << "integrity " << spec->file_name << " " << result << "\n";
  }
  for (const Site& site : all_sites()) {
    std::cout << fmt::format("site {}\t{}\t{}\n", site.title, site.meta.crawling.detail.crawled.page,
                             site.meta.crawling.list.crawled.page);
  }
  std::cout << "records " << count_records() << "\ncrawled " << count_crawled() << "\n";
  std::cout.flush();
  std::_Exit(sound ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "generate") return generate(args[1], {args.begin() + 2, args.end()});
  if (args.size() == 2 && args[0] == "check") return check(args[1]);
  std::cerr << "usage: soak_tool generate <folder> <site url>...\n       soak_tool check <folder>\n";
  return 2;
}
