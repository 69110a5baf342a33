// Benchmark support: a detail item as resource sites send it, of their usual size and shape: every member
// the conversion reads, two play sources of 40 episodes each, a download list and an HTML summary.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tarn::bench {

inline std::string detail_item(std::string_view prefix, int id) {
  std::string play_a, play_b;
  for (int e = 1; e <= 40; ++e) {
    play_a += fmt::format("{}第{:02}集$https://v.example.com/{}/{}/index.m3u8", e > 1 ? "#" : "", e, id, e);
    play_b += fmt::format("{}第{:02}集$https://y.example.com/share/{}x{}", e > 1 ? "#" : "", e, id, e);
  }
  return fmt::format(
      R"({{"vod_id":{0},"type_id":13,"type_name":"国产剧","vod_name":"{1}剧集{0}","vod_sub":"副标题 {0}",)"
      R"("vod_en":"ju ji {0}","vod_time":"2024-05-01 12:00:00","vod_remarks":"更新至40集","vod_pic":)"
      R"("https://img.example.com/{0}.jpg","vod_actor":"演员甲,演员乙,演员丙","vod_director":"导演甲",)"
      R"("vod_writer":"编剧甲","vod_area":"大陆","vod_lang":"国语","vod_year":"2024","vod_class":"剧情,爱情",)"
      R"("vod_pubdate":"2024-04-01","vod_douban_id":{0},"vod_douban_score":"7.5","vod_content":)"
      R"("<p>一段剧情简介，讲述了一个漫长的故事。&nbsp;第二句。</p><p>第三句。</p>",)"
      R"("vod_play_from":"ckm3u8$$$share","vod_play_url":"{2}$$${3}","vod_down_url":"下载$https://d.example.com/{0}.mp4"}})",
      id, prefix, play_a, play_b);
}

}  // namespace tarn::bench
