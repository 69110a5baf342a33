// The detail and play pages of a merged group against the same pages of a record with no minors, through the
// page handlers as a request runs them (the blocking job, the video worker's round trip, the merge, the
// render of the default theme), on real databases in a fresh temporary folder: CPU time of the whole process
// per page.
//
// The group: a major and 36 minors under it, each with the play lists of one of two resource sites (40
// episodes on two play sources and a download list), the major with both. The lone record has the
// major's content, so that both pages show the same channels and episodes: what differs is the group's read
// and merge.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/vod/detail.hpp"
#include "tarn_web/web/vod/play.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

namespace fs = std::filesystem;

constexpr int sites = 2;
constexpr int minors = 36;

std::string site_id(int k) { return fmt::format("01900000-0000-8000-8000-00000000a00{}", k); }

lib::Source site_source(const std::string& tag) {
  lib::Source source;
  for (const char* code : {"m3u8", "yun", "down"}) {
    auto& list = source.urls[code];
    for (int i = 1; i <= 40; ++i) {
      list.emplace_back(fmt::format("第{:02}集", i),
                        fmt::format("https://media.example.com/{}/{}/{:02}.m3u8", tag, code, i));
    }
  }
  return source;
}

lib::Detail record(int n, const std::string& title, std::int64_t created) {
  lib::Detail d;
  d.id = new_record_id(now_millis());
  d.created = created;
  d.modified = created;
  d.updated = 1700000000000 + n;
  d.custom = 3;
  d.title = title;
  d.data.poster = fmt::format("https://img.example.com/poster/{}.jpg", n);
  d.data.alias = "长河 The Long River";
  d.data.summary =
      "一条长河，三代人的故事。\n从上游的村庄到下游的城市，他们各自寻找归宿。这是一部关于家庭、离别与重逢的长篇剧集。";
  d.data.memo = fmt::format("更新至第{}集", 10 + n % 30);
  d.data.class_ = "国产剧";
  d.data.tag = "剧情,家庭";
  d.data.location = "中国大陆";
  d.data.language = "国语";
  d.data.director = "导演甲";
  d.data.writer = "编剧乙";
  d.data.actor = "演员甲,演员乙,演员丙,演员丁";
  d.data.published = 1690000000000;
  d.data.douban = lib::Douban{1000000u + static_cast<std::uint32_t>(n), 8.1f};
  return d;
}

lib::Detail insert(lib::Detail d) {
  auto stored = lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
    return lib::VodMsg::Insert{std::move(d), std::move(reply)};
  });
  if (!stored) throw std::runtime_error(stored.error().debug());
  return *stored;
}

struct Catalogue {
  std::string major;
  std::string lone;
};

// The folder, the sites with their channels, the group and the lone record.
const Catalogue& catalogue() {
  static const Catalogue made = [] {
    static tarn::testing::TempDir dir;
    fs::current_path(dir.path());
    fs::create_directories("templates/default");
    fs::copy(fs::path(TARN_SOURCE_DIR) / "templates" / "default", "templates/default",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    replace_site_info({"Tarn", "default", {}});

    SettingChannel setting;
    for (int k = 0; k < sites; ++k) {
      lib::Site site;
      site.id = RecordId::parse(site_id(k)).value();
      site.title = fmt::format("站点{}", k);
      site.home_url = fmt::format("http://127.0.0.1:9/{}/", k);
      site.meta.open_id.admin.id = site_id(k);
      auto inserted = lib::request_site([&](lib::SiteReply reply) {
        return lib::RsrcMsg::Insert{lib::clone_site(site), std::move(reply)};
      });
      if (!inserted) throw std::runtime_error(inserted.error().debug());
      auto weight = static_cast<std::uint16_t>(20 - k);
      setting.channels[site_id(k)].items = {
          {.channel_code_source = "m3u8", .channel_code = fmt::format("hd{}", k), .title = "高清", .weight = weight},
          {.channel_code_source = "yun", .channel_code = fmt::format("yun{}", k), .title = "云播", .weight = 10},
          {.channel_code_source = "down", .channel_code = "", .title = "下载", .weight = 0},
      };
    }
    Runtime runtime(1);
    auto reply = make_reply<SettingResult>();
    SettingResult row = runtime.block_on(
        request_setting(SettingMsg::Get{SettingCode::Channel, std::move(reply.first)}, std::move(reply.second)));
    if (!row) throw std::runtime_error(row.error().text());
    row->data = setting_channel_to_json(setting).value();
    auto saved_reply = make_reply<SettingResult>();
    SettingResult saved = runtime.block_on(
        request_setting(SettingMsg::Save{*row, std::move(saved_reply.first)}, std::move(saved_reply.second)));
    if (!saved) throw std::runtime_error(saved.error().text());

    lib::Detail major = record(0, "长河", 1);
    lib::Detail lone = record(0, "长河 单独", 1);
    for (int k = 0; k < sites; ++k) {
      major.data.source[site_id(k)] = site_source(fmt::format("major-{}", k));
      lone.data.source[site_id(k)] = site_source(fmt::format("major-{}", k));
    }
    major = insert(std::move(major));
    lone = insert(std::move(lone));
    for (int i = 1; i <= minors; ++i) {
      lib::Detail minor = record(i, fmt::format("长河 第{}季", i), 1 + i);
      minor.meta.major = lib::Major{major.id.text()};
      minor.data.source[site_id(i % sites)] = site_source(fmt::format("minor-{}", i));
      insert(std::move(minor));
    }
    return Catalogue{major.id.text(), lone.id.text()};
  }();
  return made;
}

Runtime& runtime() {
  static Runtime runtime(2);
  return runtime;
}

Response detail(const std::string& id) {
  http::request_header<> header;
  header.method(http::verb::get);
  header.target("/vod/detail/?id=" + id);
  Request request(std::move(header), nullptr);
  UserSession session;
  return runtime().block_on(vod_detail_page(request, session, IdQuery{id}));
}

Response play(const std::string& id) {
  http::request_header<> header;
  header.method(http::verb::get);
  header.target(fmt::format("/vod/play/?id={}&ch=hd0&ep=2", id));
  Request request(std::move(header), nullptr);
  UserSession session;
  return runtime().block_on(vod_play_page(request, session, PlayQuery{id, "hd0", 2}));
}

template <Response (*Page)(const std::string&)>
void BM_Page(benchmark::State& state) {
  const std::string& id = state.range(0) == 0 ? catalogue().lone : catalogue().major;
  std::size_t bytes = 0;
  for (auto _ : state) {
    Response page = Page(id);
    if (page.status() != http::status::ok) {
      state.SkipWithError(page.body().c_str());
      return;
    }
    bytes = page.body().size();
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Page<detail>)
    ->Name("detail")
    ->ArgName("minors")
    ->Arg(0)
    ->Arg(minors)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Page<play>)->Name("play")->ArgName("minors")->Arg(0)->Arg(minors)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace tarn::web

BENCHMARK_MAIN();
