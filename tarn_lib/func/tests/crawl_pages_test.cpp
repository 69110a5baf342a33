// A crawl writes a page at a time, each page one request and one transaction per database. That must store
// exactly what writing item by item stores: the same corpus of crawled pages (three overlapping sites, list
// and detail crawls, revisions that change half the items, a re-crawl of unchanged items) goes item by
// item, one upsert and one store request per item, into one pair of real databases, and through the real
// crawl run into another, and every row comes out byte for byte the same apart from its write times.
// Between a page's upserts and its stores the page is written to one database only: a run that fails there
// must leave the next run to store what it did not.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/db/worker.hpp"
#include "tarn_lib/func/crawl.hpp"
#include "tarn_lib/func/tests/resource_site.hpp"
#include "tarn_lib/func/tests/site_server.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

using testing::SiteReply;
using testing::SiteRequest;

constexpr int site_count = 3;

// The id every item gets when read, the same in both folders: the duplicate groups follow id order, so the
// two ways must give each item the same id. `run` numbers the crawl runs.
RecordId item_id(int run, const Crawled& item) {
  return make_record_id(1'700'000'000'000 + run * 100'000 + std::stoll(item.code), {});
}

// Serves /site/<s>/ as made-up site s at its current revision (0 until revised): 50 items (or `items`) in
// pages of 20, titles shared with the neighbouring sites.
class CorpusSites {
 public:
  explicit CorpusSites(int items = 50) {
    server_.fallback([this, items](const SiteRequest& request) {
      int site = std::stoi(request.path.substr(6));
      auto value = [&](std::string_view key) -> std::string {
        auto at = request.target.find(fmt::format("{}=", key));
        if (at == std::string::npos) return {};
        at += key.size() + 1;
        return request.target.substr(at, request.target.find('&', at) - at);
      };
      std::string pg = value("pg");
      testing::ResourceSiteOptions options;
      options.site = site;
      options.items = items;
      options.overlap = 15;
      options.media_url = server_.url("/media/");
      {
        std::lock_guard guard(lock_);
        options.revision = revisions_[site];
      }
      return SiteReply::json(
          testing::collection_page(options, value("ac"), pg.empty() ? 1 : std::stoi(pg), std::nullopt, 0));
    });
  }
  void revise(int site, int revision) {
    std::lock_guard guard(lock_);
    revisions_[site] = revision;
  }
  std::string home_url(int site) const { return server_.url(fmt::format("/site/{}/", site)); }

 private:
  testing::SiteServer server_;
  std::mutex lock_;
  std::map<int, int> revisions_;
};

// A folder with its own resource and video workers. Like the process-wide handles, a sending end of each is
// kept for ever: a worker that closed its connection while the process ends would meet the crypto library
// being torn down.
struct Catalogue {
  Catalogue() {
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    rsrc = open_worker<RsrcMsg>(rsrc_db_spec, run_rsrc_worker);
    vod = open_worker<VodMsg>(vod_db_spec, VodWorker());
    std::filesystem::current_path(old);
    static auto* kept = new std::vector<std::pair<Sender<RsrcMsg>, Sender<VodMsg>>>;
    kept->emplace_back(rsrc, vod);
  }

  void execute(const DatabaseSpec& spec, std::string_view sql) {
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto conn = open_ready_database(spec);
    std::filesystem::current_path(old);
    ASSERT_TRUE(conn) << conn.error().debug();
    auto done = conn->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().debug();
  }

  void insert(const Site& site) {
    auto [reply, receiver] = make_reply<LibResult<Site>>();
    auto stored = request_site(RsrcMsg::Insert{clone_site(site), std::move(reply)}, rsrc, std::move(receiver));
    ASSERT_TRUE(stored) << stored.error().debug();
  }

  // Every row of the database's table as one line, in id order: each column but the write times and the
  // count of the item's writes (a failed run's items are written once more by the next).
  std::vector<std::string> rows(const DatabaseSpec& spec, std::string_view select) {
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto conn = open_ready_database(spec);
    std::filesystem::current_path(old);
    EXPECT_TRUE(conn) << conn.error().debug();
    std::vector<std::string> lines;
    if (!conn) return lines;
    auto stmt = conn->prepare(select).value();
    while (stmt.step().value()) lines.push_back(stmt.column_text(0).value());
    return lines;
  }
  std::vector<std::string> crawled_rows() {
    return rows(
        rsrc_db_spec,
        "SELECT concat_ws(' | ', hex(\"id\"), \"deleted\", \"updated\", \"title\", \"code\", hex(\"site_id\"),\n"
        "json_remove(\"meta\", '$.revision'), \"data\" ->> '$') FROM \"rsrc_crawled\" ORDER BY \"id\";");
  }
  std::vector<std::string> record_rows() {
    return rows(vod_db_spec,
                "SELECT concat_ws(' | ', hex(\"id\"), \"deleted\", \"updated\", \"custom\", \"title\",\n"
                "json_remove(\"meta\", '$.crawled_revision'), \"data\" ->> '$') FROM \"vod_detail\" ORDER BY \"id\";");
  }

  // The items of `site` whose records do not hold the play lists of the items' latest content, or that are
  // still marked as awaiting their store: each item's code and what is wrong.
  std::vector<std::string> stale_items(const Site& site) {
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto conn = open_ready_database(rsrc_db_spec);
    std::filesystem::current_path(old);
    EXPECT_TRUE(conn) << conn.error().debug();
    std::vector<std::string> stale;
    if (!conn) return stale;
    auto stmt =
        conn->prepare(fmt::format("SELECT {} FROM \"rsrc_crawled\" WHERE \"site_id\" = ?1;", crawled_columns)).value();
    EXPECT_TRUE(stmt.bind_all(site.id));
    std::size_t items = 0;
    while (stmt.step().value()) {
      ++items;
      Crawled item = map_crawled_row(stmt).value();
      if (!item.meta.awaiting_store.empty()) stale.push_back(item.code + " marked");
      auto [reply, receiver] = make_reply<LibResult<Detail>>();
      auto record = request_vod_detail(VodMsg::Get{.id = item.id, .reply = std::move(reply)}, vod, std::move(receiver));
      if (!record) {
        stale.push_back(item.code + " without its record");
        continue;
      }
      const Data& latest = prepare_store(item, site).converted.detail.data;
      if (record->data.source != latest.source) stale.push_back(item.code + " with older play lists");
    }
    EXPECT_GT(items, 0u) << "the site has no items";
    return stale;
  }

  tarn::testing::TempDir dir;
  Sender<RsrcMsg> rsrc;
  Sender<VodMsg> vod;
};

// The old way: page after page as the run walks them, each item upserted and, when new or changed,
// stored right away, one request each.
void crawl_item_by_item(Catalogue& catalogue, const Site& site, CrawlerKind kind, int run) {
  auto client = build_crawler_client();
  ASSERT_TRUE(client) << client.error().debug();
  Site copy = clone_site(site);
  std::uint32_t& saved = copy.meta.crawling.block(kind).crawled.page;
  for (std::uint32_t pagecount = 1; saved < pagecount; ++saved) {
    auto url = page_url(collection_api_url(site.home_url), page_pairs(copy, kind, {}));
    ASSERT_TRUE(url) << url.error().debug();
    auto page = fetch_page(*client, *url, site, kind);
    ASSERT_TRUE(page) << page.error().debug();
    pagecount = page->pagecount;
    for (Crawled& item : page->items) {
      item.id = item_id(run, item);
      auto upserted = round_trip<LibResult<Upserted>>(
          catalogue.rsrc,
          [&](UpsertReply reply) {
            return RsrcMsg::Crawled{CrawledMsg::Upsert{std::move(item), std::move(reply)}};
          },
          [](RsrcMsg) -> LibResult<Upserted> { return std::unexpected(LibError::Msg{"upsert not sent"}); },
          []() -> LibResult<Upserted> { return std::unexpected(LibError::Recv{}); });
      ASSERT_TRUE(upserted) << upserted.error().debug();
      if (!upserted->changed) continue;
      auto [store_reply, store_receiver] = make_reply<LibResult<Detail>>();
      auto stored = request_vod_detail(
          VodMsg::StoreCrawled{std::move(upserted->crawled), clone_site(site), std::move(store_reply)}, catalogue.vod,
          std::move(store_receiver));
      ASSERT_TRUE(stored) << stored.error().debug();
    }
  }
}

// The resource worker of `catalogue` behind a channel that gives every item of a page's upserts its id.
Sender<RsrcMsg> with_item_ids(const Catalogue& catalogue, const int& run) {
  auto [requests, received] = make_channel<RsrcMsg>();
  std::thread([received = std::move(received), to = catalogue.rsrc, &run]() mutable {
    while (auto msg = received.recv()) {
      auto* crawled = std::get_if<RsrcMsg::Crawled>(&msg->value);
      if (auto* upserts = crawled ? std::get_if<CrawledMsg::UpsertPage>(&crawled->msg.value) : nullptr)
        for (IncomingItem& item : upserts->items) item.crawled.id = item_id(run, item.crawled);
      (void)to.send(std::move(*msg));
    }
  }).detach();
  return requests;
}

// The record of made-up site s, the same in every catalogue.
Site corpus_site(const CorpusSites& sites, int s) {
  Site site;
  site.id = make_record_id(1'600'000'000'000 + s, {});
  site.created = site.modified = 1'600'000'000'000;
  site.title = fmt::format("资源站{}", s);
  site.home_url = sites.home_url(s);
  site.meta.open_id.admin.id = make_record_id(1'600'000'000'100 + s, {}).text();
  site.meta.crawling.list.setting.request_interval = 0;
  site.meta.crawling.detail.setting.request_interval = 0;
  return site;
}

TEST(CrawlPagesTest, PageByPageStoresTheSameRowsAsItemByItem) {
  set_crawl_pacing({std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
  CorpusSites sites;
  Catalogue by_item;
  Catalogue by_page;
  std::vector<Site> site_records;
  for (int s = 1; s <= site_count; ++s) {
    Site site = corpus_site(sites, s);
    by_item.insert(site);
    by_page.insert(site);
    site_records.push_back(std::move(site));
  }

  struct Run {
    int site;
    CrawlerKind kind;
    int revision;
  };
  const std::vector<Run> runs{
      {1, CrawlerKind::Detail, 0}, {2, CrawlerKind::Detail, 0}, {3, CrawlerKind::List, 0},
      {1, CrawlerKind::List, 0},   {3, CrawlerKind::Detail, 0}, {1, CrawlerKind::Detail, 1},
      {2, CrawlerKind::List, 1},   {2, CrawlerKind::Detail, 1}, {1, CrawlerKind::Detail, 1},
  };
  int run = 0;
  Sender<RsrcMsg> by_page_rsrc = with_item_ids(by_page, run);
  Runtime runtime(2);
  for (const Run& r : runs) {
    ++run;
    sites.revise(r.site, r.revision);
    const Site& site = site_records[r.site - 1];
    crawl_item_by_item(by_item, site, r.kind, run);
    CrawlJob job{clone_site(site), by_page_rsrc, by_page.vod, CancellationToken{}, r.kind, {}};
    auto crawled = runtime.block_on(crawl_site(std::move(job)));
    ASSERT_TRUE(crawled) << "run " << run << ": " << crawled.error().debug();
  }

  auto records = by_item.record_rows();
  EXPECT_EQ(by_page.crawled_rows(), by_item.crawled_rows());
  EXPECT_EQ(by_page.record_rows(), records);
  // The corpus reaches what matters: a record for every item of every site, groups of duplicates.
  EXPECT_EQ(records.size(), 150u);
  auto count = [&](std::string_view part) {
    return std::count_if(records.begin(), records.end(),
                         [&](const std::string& row) { return row.find(part) != std::string::npos; });
  };
  EXPECT_GT(count("\"major\":"), 10);
}

// The rows of `rows` that `expected` does not hold, each cut to its id, times and title: enough to see
// which records differ without printing two whole catalogues.
std::vector<std::string> rows_not_in(const std::vector<std::string>& rows, const std::vector<std::string>& expected) {
  std::vector<std::string> missing;
  for (const std::string& row : rows)
    if (std::find(expected.begin(), expected.end(), row) == expected.end()) missing.push_back(row.substr(0, 80));
  return missing;
}

// A store refused in the middle of a page (the video database refuses to rewrite any record) leaves that
// page's changed items upserted and their records older; the next run stores them, though their raw JSON
// is now the stored one, and the catalogue ends as one whose crawls never failed.
TEST(CrawlPagesTest, ItemsUpsertedByARunWhoseStoresFailedAreStoredByTheNextRun) {
  set_crawl_pacing({std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
  CorpusSites sites;
  Catalogue failing;
  Catalogue reference;
  Site site = corpus_site(sites, 1);
  failing.insert(site);
  reference.insert(site);
  const int run = 1;  // every item keeps the id of its first reading
  Runtime runtime(2);
  auto crawl = [&](Catalogue& catalogue) {
    CrawlJob job{clone_site(site),    with_item_ids(catalogue, run), catalogue.vod,
                 CancellationToken{}, CrawlerKind::Detail,           {}};
    return runtime.block_on(crawl_site(std::move(job)));
  };

  for (Catalogue* catalogue : {&failing, &reference}) ASSERT_TRUE(crawl(*catalogue));
  sites.revise(1, 1);
  ASSERT_TRUE(crawl(reference));
  failing.execute(vod_db_spec,
                  "CREATE TRIGGER refuse BEFORE UPDATE ON vod_detail BEGIN SELECT RAISE(ABORT, 'store refused'); END;");
  auto refused = crawl(failing);
  failing.execute(vod_db_spec, "DROP TRIGGER refuse;");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("store refused"), std::string::npos) << refused.error().text();
  ASSERT_FALSE(rows_not_in(failing.record_rows(), reference.record_rows()).empty())
      << "the refused stores left no record older";

  auto again = crawl(failing);

  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(failing.record_rows().size(), reference.record_rows().size());
  EXPECT_EQ(rows_not_in(failing.record_rows(), reference.record_rows()), std::vector<std::string>{});
  EXPECT_EQ(rows_not_in(failing.crawled_rows(), reference.crawled_rows()), std::vector<std::string>{});
}

// Holds two runs of one site at their page steps so that their writes come in the order of a script: each
// entry the kind of the run that takes its next step (its upserts, then its stores, then its save). A run
// waits at a step until every entry before it is done; a step is done when its run reaches its next point.
class StepScript {
 public:
  explicit StepScript(std::vector<CrawlerKind> script) : script_(std::move(script)) {}

  void at(CrawlerKind kind, PageStep step) {
    std::unique_lock guard(lock_);
    auto& busy = busy_[kind == CrawlerKind::List];
    if (busy) {
      busy = false;
      ++next_;
      moved_.notify_all();
    }
    if (step == PageStep::Saved) return;
    bool turn = moved_.wait_for(guard, std::chrono::seconds(60),
                                [&] { return next_ >= script_.size() || script_[next_] == kind; });
    if (!turn || next_ >= script_.size()) {
      stuck_ = true;
      next_ = script_.size();
      moved_.notify_all();
      return;
    }
    busy = true;
  }
  bool stuck() const { return stuck_; }

 private:
  std::vector<CrawlerKind> script_;
  std::mutex lock_;
  std::condition_variable moved_;
  std::size_t next_ = 0;
  bool busy_[2] = {false, false};
  bool stuck_ = false;
};

// Every order of two three-step runs, as the kinds taking each step.
std::vector<std::vector<CrawlerKind>> interleavings() {
  std::vector<std::vector<CrawlerKind>> orders;
  for (unsigned bits = 0; bits < 64; ++bits) {
    if (std::popcount(bits) != 3) continue;
    std::vector<CrawlerKind> order;
    for (int i = 0; i < 6; ++i) order.push_back(bits >> i & 1 ? CrawlerKind::List : CrawlerKind::Detail);
    orders.push_back(std::move(order));
  }
  return orders;
}

std::string order_text(const std::vector<CrawlerKind>& order) {
  std::string text;
  for (CrawlerKind kind : order) text += kind == CrawlerKind::List ? 'L' : 'D';
  return text;
}

// A list run and a detail run of one site write their pages beside each other: whatever the order in which
// their upserts, stores and saves meet the two databases (a stopped run still writing its last page beside
// the next run of its kind meets the same), every record ends holding its item's latest play lists and no
// item is left marked. Each order has a site of its own in one catalogue, crawled by both kinds and then
// revised, which changes half the items of its one page.
TEST(CrawlPagesTest, AListAndADetailRunOfOneSiteLeaveNoRecordStaleWhateverTheOrderOfTheirWrites) {
  set_crawl_pacing({std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
  CorpusSites sites(20);
  Catalogue catalogue;
  int run = 0;  // the items of each site get ids of their own (sites use the same codes)
  Sender<RsrcMsg> rsrc = with_item_ids(catalogue, run);
  Runtime runtime(2);
  auto crawl = [&](const Site& site, CrawlerKind kind) {
    CrawlJob job{clone_site(site), rsrc, catalogue.vod, CancellationToken{}, kind, {}};
    auto crawled = runtime.block_on(crawl_site(std::move(job)));
    EXPECT_TRUE(crawled) << crawled.error().debug();
  };

  for (const auto& order : interleavings()) {
    SCOPED_TRACE(order_text(order));
    int s = ++run;
    Site site = corpus_site(sites, s);
    catalogue.insert(site);
    crawl(site, CrawlerKind::Detail);
    crawl(site, CrawlerKind::List);
    ASSERT_EQ(catalogue.stale_items(site), std::vector<std::string>{});
    sites.revise(s, 1);

    StepScript script(order);
    {
      auto installed =
          page_step_seam().install([&](const Site&, CrawlerKind kind, PageStep step) { script.at(kind, step); });
      std::thread list([&] { crawl(site, CrawlerKind::List); });
      crawl(site, CrawlerKind::Detail);
      list.join();
    }
    ASSERT_FALSE(script.stuck()) << "the runs did not take their steps in the script's order";

    EXPECT_EQ(catalogue.stale_items(site), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tarn::lib
