// The crawl loop against a local site (the test site server on 127.0.0.1) serving pages of 20 realistic
// detail items, into keyed resource and video databases in a fresh temporary folder, with every pause set to
// zero: items per second for all-new items (1, 2 and 4 sites crawled at once) and for runs over unchanged
// items (1 and 4 sites). Beside it, in the same run: the bare insert of the same rows (the ceiling), one
// `store_crawled` per item, reading a stored record against Boost.JSON's parse of the same text, and the
// home page's read of the 110 latest records.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/own_vod_db.hpp"
#include "bench/sample_item.hpp"
#include "tarn_lib/catalogue/convert.hpp"
#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/store.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/func/crawl.hpp"
#include "tarn_lib/func/tests/site_server.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

constexpr int pages = 10;
constexpr int items_per_page = 20;

// Serves /site/<prefix>/ with `pages` pages; the prefix makes every item of a site its own.
class BenchSite {
 public:
  BenchSite() {
    server_.fallback([](const testing::SiteRequest& request) {
      std::string prefix = request.path.substr(6, request.path.size() - 7);
      int page = 1;
      if (auto at = request.target.find("pg="); at != std::string::npos)
        page = std::stoi(request.target.substr(at + 3));
      std::string list;
      for (int i = 0; i < items_per_page; ++i) {
        if (i > 0) list += ',';
        list += bench::detail_item(fmt::format("站点{}", prefix), (page - 1) * items_per_page + i + 1);
      }
      return testing::SiteReply::json(
          fmt::format(R"({{"code":1,"page":{},"pagecount":{},"list":[{}]}})", page, pages, list));
    });
  }
  std::string home_url(std::string_view prefix) const { return server_.url(fmt::format("/site/{}/", prefix)); }

 private:
  testing::SiteServer server_;
};

struct World {
  World() {
    std::filesystem::current_path(dir.path());
    set_crawl_pacing({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  }
  tarn::testing::TempDir dir;
  Runtime runtime{4};
  BenchSite site;
  std::atomic<int> next{0};
};

World& world() {
  static auto* w = new World;
  return *w;
}

Site new_site() {
  World& w = world();
  Site site;
  site.id = new_record_id(now_millis());
  site.created = site.modified = now_millis();
  std::string prefix = fmt::format("s{}", w.next++);
  site.title = fmt::format("资源站{}", prefix);
  site.home_url = w.site.home_url(prefix);
  site.meta.open_id.admin.id = new_record_id_text();
  site.meta.crawling.detail.setting.request_interval = 0;
  auto reply = make_reply<LibResult<Site>>();
  auto stored = request_site(RsrcMsg::Insert{std::move(site), std::move(reply.first)}, std::move(reply.second));
  if (!stored) throw std::runtime_error(stored.error().text());
  return std::move(*stored);
}

std::future<LibResult<ChannelCodes>> start(const Site& site) {
  CrawlJob job{clone_site(site), rsrc_db(), vod_db(), CancellationToken{}, CrawlerKind::Detail, {}};
  return boost::asio::co_spawn(world().runtime.executor(), crawl_site(std::move(job)), boost::asio::use_future);
}

void crawl_sites(benchmark::State& state, const std::vector<Site>& sites) {
  std::vector<std::future<LibResult<ChannelCodes>>> runs;
  for (const auto& site : sites) runs.push_back(start(site));
  for (auto& run : runs)
    if (auto done = run.get(); !done) state.SkipWithError(done.error().text().c_str());
}

void BM_CrawlNewItems(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Site> sites;
    for (int i = 0; i < state.range(0); ++i) sites.push_back(new_site());
    state.ResumeTiming();
    crawl_sites(state, sites);
  }
  state.counters["items/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0) * pages * items_per_page), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CrawlNewItems)->ArgName("sites")->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CrawlUnchangedItems(benchmark::State& state) {
  std::vector<Site> sites;
  for (int i = 0; i < state.range(0); ++i) sites.push_back(new_site());
  crawl_sites(state, sites);
  for (auto _ : state) crawl_sites(state, sites);
  state.counters["items/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0) * pages * items_per_page), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CrawlUnchangedItems)->ArgName("sites")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- reading stored records ---------------------------------------------------------------------------

// The two JSON columns of a record as the crawl stores the sample item.
std::pair<std::string, std::string> stored_texts() {
  Crawled crawled;
  crawled.id = new_record_id(now_millis());
  crawled.title = "剧集1";
  crawled.data.detail.json = json::RawJson::parse(bench::detail_item("站点", 1)).value();
  Site site;
  site.id = new_record_id(now_millis());
  Detail detail = crawled_detail_to_vod(crawled, site);
  return {meta_to_json(detail.meta).value(), data_to_json(detail.data).value()};
}

// --- the ceiling: writing the same rows bare ----------------------------------------------------------

// Runs `write(n)` for every iteration, `state.range(0)` writes to a transaction (1: each on its own, as the
// engine's autocommit has it).
template <class Write>
void in_transactions(benchmark::State& state, sql::Connection& conn, Write write) {
  const std::int64_t per_transaction = state.range(0);
  int n = 0;
  for (auto _ : state) {
    bool batched = per_transaction > 1;
    if (batched && n % per_transaction == 0) (void)conn.execute_batch("BEGIN;");
    if (!write(n)) {
      state.SkipWithError("the write failed");
      break;
    }
    if (batched && (n + 1) % per_transaction == 0) (void)conn.execute_batch("COMMIT;");
    ++n;
  }
  if (conn.in_transaction()) (void)conn.execute_batch("COMMIT;");
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::pair<std::string, std::string> stored_texts();

// The bare INSERT of the row a new crawled item becomes (its meta and data already written, nine indexes):
// what no store can beat.
void BM_RawInsert(benchmark::State& state) {
  bench::OwnVodDb db;
  if (!db.conn) return state.SkipWithError("cannot open the database");
  auto [meta, data] = stored_texts();
  in_transactions(state, *db.conn, [&](int n) {
    auto stmt = db.conn->prepare_cached(
        "INSERT INTO \"vod_detail\" (\"id\", \"deleted\", \"modified\", \"created\",\n"
        "\"updated\", \"custom\", \"title\", \"meta\", \"data\")\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, jsonb(?8), jsonb(?9));");
    if (!stmt) return false;
    std::int64_t now = now_millis();
    return stmt->bind_all(new_record_id(now), std::int64_t{0}, now, now, now, 3, fmt::format("剧集{}", n), meta,
                          data) &&
           stmt->execute().has_value();
  });
}
BENCHMARK(BM_RawInsert)->ArgName("per_transaction")->Arg(1)->Arg(20)->UseRealTime();

// `store_crawled` of new items on the worker's connection: conversion, duplicate lookup, write.
void BM_StoreCrawled(benchmark::State& state) {
  bench::OwnVodDb db;
  if (!db.conn) return state.SkipWithError("cannot open the database");
  Site site;
  site.id = new_record_id(now_millis());
  in_transactions(state, *db.conn, [&](int n) {
    Crawled crawled;
    crawled.id = new_record_id(now_millis());
    crawled.title = fmt::format("剧集{}", n);
    crawled.data.detail.json = json::RawJson::parse(bench::detail_item("站点", n)).value();
    return store_crawled(*db.conn, crawled, site).has_value();
  });
}
BENCHMARK(BM_StoreCrawled)->ArgName("per_transaction")->Arg(1)->Arg(20)->UseRealTime();

// The record layer's reader on a stored record's two columns, against Boost.JSON's own parse of the same
// texts into its tree (the floor the reader is held to).
void BM_ReadStoredRecord(benchmark::State& state) {
  auto [meta, data] = stored_texts();
  for (auto _ : state) {
    benchmark::DoNotOptimize(meta_from_json(meta));
    benchmark::DoNotOptimize(data_from_json(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (meta.size() + data.size())));
}
BENCHMARK(BM_ReadStoredRecord);

void BM_BoostJsonParseOfTheSameTexts(benchmark::State& state) {
  auto [meta, data] = stored_texts();
  for (auto _ : state) {
    benchmark::DoNotOptimize(boost::json::parse(meta));
    benchmark::DoNotOptimize(boost::json::parse(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (meta.size() + data.size())));
}
BENCHMARK(BM_BoostJsonParseOfTheSameTexts);

// The home page's request: the 110 latest public records, through the video worker, from a catalogue that
// crawled sites have filled.
void BM_PublicLatest110(benchmark::State& state) {
  std::vector<Site> sites{new_site()};
  crawl_sites(state, sites);
  for (auto _ : state) {
    auto reply = make_reply<LibResult<SharedDetails>>();
    auto latest =
        request_vod_shared_details(VodMsg::PublicLatest{0, 110, std::move(reply.first)}, std::move(reply.second));
    if (!latest || latest->size() != 110) {
      state.SkipWithError("the catalogue does not answer 110 records");
      break;
    }
  }
}
BENCHMARK(BM_PublicLatest110)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarn::lib

BENCHMARK_MAIN();
