// Resource sites for the crawl-load run of the page benchmark: loopback collection interfaces with endless
// new items (100,000 pages of 20), each page answered at once. Prints one collection address per line and
// serves until its standard input closes.
//
//   pages_sites <count>
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tarn_lib/func/tests/site_server.hpp"
#include "tarn_web/web/vod/testing/catalogue.hpp"

int main(int argc, char** argv) {
  using tarn::web::testing::CollectionItem;
  int count = argc > 1 ? std::atoi(argv[1]) : 4;
  std::vector<std::unique_ptr<tarn::lib::testing::SiteServer>> servers;
  for (int s = 0; s < count; ++s) {
    auto& server = *servers.emplace_back(std::make_unique<tarn::lib::testing::SiteServer>());
    tarn::web::testing::serve_collection(server, 100000, [s](int page) {
      std::vector<CollectionItem> items;
      for (int i = 0; i < 20; ++i) {
        int n = page * 20 + i;
        items.push_back({
            .vod_id = n,
            .name = fmt::format("负载{}号站影片{}", s + 1, n),
            .time = "2024-06-01 00:00:00",
            .type = "剧情片",
            .pic = fmt::format("https://img.example/load/{}/{}.jpg", s, n),
            .remarks = "HD",
            .content = "新采集的影片。",
            .play_from = "m3u8",
            .play_url = fmt::format("第1集$https://v.example/load/{}/{}.m3u8", s, n),
            .down_url = "",
            .douban_id = 0,
            .douban_score = "",
        });
      }
      return items;
    });
    std::cout << server.url("/") << std::endl;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}
