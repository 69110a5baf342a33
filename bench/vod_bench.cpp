// The video database's hot path: title normalisation, and storing crawled items into a catalogue of
// 100,000 records (conversion, duplicate lookup, linking, write) on a real encrypted database; and the store
// of an item at the end of a long chain of major links.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench/own_vod_db.hpp"
#include "tarn_lib/catalogue/title.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/store.hpp"

namespace {

using namespace tarn;
using namespace tarn::lib;

// Titles as resource sites write them: seasons, language and quality words, full-width punctuation.
std::string sample_title(int n) {
  static const char* forms[] = {
      "庆余年第{}季",      "庆余年 第{}季 国语版", "The Last of Us S{:02}",  "繁花{}【高清】",
      "哈哈哈哈哈 第{}期", "名侦探柯南：剧场版{}", "Friends Season {} 英语", "甄嬛传{} 粤语版 HD",
  };
  return fmt::format(fmt::runtime(forms[n % std::size(forms)]), n / std::size(forms) + 1);
}

void BM_NormalizeTitle(benchmark::State& state) {
  std::vector<std::string> titles;
  for (int i = 0; i < 1000; ++i) titles.push_back(sample_title(i * 7));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(normalize_title(titles[i]));
    i = (i + 1) % titles.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeTitle);

// A crawled item of the collection interface's usual size.
Crawled sample_crawled(int n, const std::string& title) {
  Crawled crawled;
  crawled.id = new_record_id(1700000000000 + n);
  crawled.updated = 1700000000000 + n;
  crawled.title = title;
  std::string episodes;
  for (int e = 1; e <= 40; ++e)
    episodes += fmt::format("{}第{:02}集$https://v.example/{}/{}.m3u8", e > 1 ? "#" : "", e, n, e);
  crawled.data.detail.json =
      json::RawJson::parse(
          fmt::format(R"({{"vod_pubdate":"2024-01-05","vod_pic":"https://img.example/{0}.jpg",)"
                      R"("vod_content":"<p>简介&amp;nbsp;第一行<br/>第二行</p>","vod_remarks":"更新至40集",)"
                      R"("type_name":"国产剧","vod_class":"剧情,古装","vod_area":"大陆","vod_lang":"国语",)"
                      R"("vod_actor":"张三,李四","vod_director":"王五","vod_douban_id":{0},)"
                      R"("vod_douban_score":"8.1","vod_play_from":"m3u8","vod_play_url":"{1}"}})",
                      n + 1, episodes))
          .value();
  return crawled;
}

void BM_StoreCrawled(benchmark::State& state) {
  const int catalogue_size = static_cast<int>(state.range(0));
  bench::OwnVodDb db;
  auto& conn = db.conn;
  if (!conn) return state.SkipWithError("cannot open the database");
  Site site;
  site.id = new_record_id(1600000000000);
  // The catalogue: every title three times on average, so new items meet groups of duplicates.
  (void)conn->execute_batch("BEGIN;");
  for (int n = 0; n < catalogue_size; ++n) {
    if (!store_crawled(*conn, sample_crawled(n, sample_title(n % (catalogue_size / 3))), site)) {
      state.SkipWithError("cannot fill the catalogue");
      return;
    }
  }
  (void)conn->execute_batch("COMMIT;");

  int n = catalogue_size;
  for (auto _ : state) {
    // Alternating new items and re-crawls of stored ones.
    int item = n % 2 == 0 ? n : n % catalogue_size;
    auto stored = store_crawled(*conn, sample_crawled(item, sample_title(n % (catalogue_size / 3))), site);
    if (!stored) {
      state.SkipWithError(stored.error().debug().c_str());
      break;
    }
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
// One run of fixed length: filling the catalogue takes longer than the measurement.
BENCHMARK(BM_StoreCrawled)->Unit(benchmark::kMicrosecond)->Iterations(20000)->Arg(10000)->Arg(100000);

// A site renaming its items between crawls can leave records X1 -> X2 -> ... -> XN -> OWN, all of one title,
// each the major of the one before: every later crawl of OWN then meets N duplicates naming N - 1 majors
// whose chains lead back to OWN, none of which it may join. `leads_back` 0 is the ceiling: the same chain
// ending in a record of another title instead, so that the first major ranked is chosen after one walk.
void BM_StoreAtTheEndOfAChain(benchmark::State& state) {
  const int links = static_cast<int>(state.range(0));
  const bool leads_back = state.range(1) != 0;
  bench::OwnVodDb db;
  auto& conn = db.conn;
  if (!conn) return state.SkipWithError("cannot open the database");
  Site site;
  site.id = new_record_id(1600000000000);
  const std::string title = sample_title(0);
  // Ids in the order made, so that the majors rank in the chain's order.
  std::vector<Detail> chain;
  for (int n = 0; n < links; ++n) chain.push_back(prepare_store(sample_crawled(n, title), site).converted.detail);
  const Crawled own_item = sample_crawled(links, title);
  const Detail own = prepare_store(own_item, site).converted.detail;
  const Detail elsewhere = prepare_store(sample_crawled(links + 1, sample_title(1)), site).converted.detail;
  for (int n = 0; n + 1 < links; ++n) chain[n].meta.major = Major{chain[n + 1].id.text()};
  chain.back().meta.major = Major{(leads_back ? own : elsewhere).id.text()};
  std::vector<const Detail*> rows{&own, &elsewhere};
  for (const Detail& record : chain) rows.push_back(&record);
  (void)conn->execute_batch("BEGIN;");
  for (const Detail* record : rows) {
    if (!insert_detail(*conn, *record)) {
      state.SkipWithError("cannot store the chain");
      return;
    }
  }
  (void)conn->execute_batch("COMMIT;");

  for (auto _ : state) {
    auto stored = store_crawled(*conn, own_item, site);
    if (!stored) {
      state.SkipWithError(stored.error().debug().c_str());
      break;
    }
    // The ceiling's store joined X2, which left the chain; each store starts from the rows as first stored.
    state.PauseTiming();
    for (Detail record : {own, chain[1]}) {
      if (!update_detail(*conn, record)) state.SkipWithError("cannot restore the chain");
    }
    state.ResumeTiming();
  }
}
// A few stores each: without a bound on the reads, one store at 3,000 links took minutes.
BENCHMARK(BM_StoreAtTheEndOfAChain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ArgNames({"links", "leads_back"})
    ->ArgsProduct({{1000, 3000}, {1, 0}});

}  // namespace

BENCHMARK_MAIN();
