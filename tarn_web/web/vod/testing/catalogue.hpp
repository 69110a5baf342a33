// Test support: a catalogue filled the way the program fills its own. Two resource sites played by loopback
// servers are crawled by the real crawl loop into the databases of the working folder (the process-wide
// handles), and the channel setting is stored as an admin would map it. Used by the page tests, the
// browser tests and the page benchmarks; never by the program.
//
//   site A  "影片001" … "影片NNN": minute by minute from 2024-01-01 00:01 (UTC+8); every 20th of kind
//           "伦理片"; play sources m3u8 (three episodes of the HLS fixture), yun (one web player page) and
//           a download list
//   site B  "影片001" … "影片005" again, newer, each with two m3u8 episodes: the crawl makes them minors of
//           A's records; and "乙片1" (whose one play address is a javascript: URL), "乙片2", "乙片3", older
//           than everything of A
//
// Channels: A's m3u8 → "hd" 高清 (weight 9), A's yun → "yun" 云播 (5), A's download → no code 下载 (0),
// B's m3u8 → "bhd" 备用 (7).
//
// Thread contract: call from a plain thread (it runs a runtime of its own and blocks on the workers).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "util/misc/record_id.hpp"

namespace tarn::lib::testing {
class SiteServer;
}

namespace tarn::web::testing {

// One item of a collection interface's detail list, as resource sites send it (texts hold no double quote
// or backslash unless written as JSON escapes).
struct CollectionItem {
  int vod_id = 0;
  std::string name;
  std::string time;  // "YYYY-MM-DD HH:MM:SS"
  std::string type;
  std::string pic;
  std::string remarks;
  std::string content;
  std::string play_from;
  std::string play_url;
  std::string down_url;
  int douban_id = 0;
  std::string douban_score;
};

std::string collection_item_json(const CollectionItem& item);

// Serves a collection interface at "/api.php/provide/vod/": `page_items(n)` gives page n (from 1) of `pages`.
void serve_collection(lib::testing::SiteServer& server, int pages,
                      std::function<std::vector<CollectionItem>(int)> page_items);

struct CatalogueOptions {
  // Play addresses and posters point below this ("http://127.0.0.1:<port>/media/"): "hls/index.m3u8",
  // "poster/<n>.svg".
  std::string media_url = "http://127.0.0.1:9/media/";
  int site_a_items = 120;
};

struct TestCatalogue {
  lib::Site site_a;
  lib::Site site_b;
  std::map<std::string, RecordId> major_ids;  // A's records and B's own, by title
  std::map<std::string, RecordId> minor_ids;  // B's records of A's titles, by title
};

// "影片007" for 7.
std::string catalogue_title(int n);

TestCatalogue fill_test_catalogue(const CatalogueOptions& options = {});

// Writes a record through the video worker as the admin pages do (`Insert`, or `Update` for a stored id) and
// answers the stored record.
lib::Detail insert_record(lib::Detail record);
lib::Detail update_record(lib::Detail record);
lib::Detail get_record(const RecordId& id);

// Copies the repository's default theme into `<dir>/templates/default`.
void copy_default_theme(const std::string& source_dir, const std::string& dir);

}  // namespace tarn::web::testing
