// The keyword search on generated catalogues of 10,000, 100,000 and 1,000,000 video records in real
// encrypted tarn_vod.db files: admin and public search latency (p50, p95) for a frequent, a rare and a
// missing keyword; how far an interrupted search overshoots its budget; and how long a PublicGet waits for
// its answer while a search runs beside it.
//
// A catalogue is generated once into ./search_bench_data/<size> (below the working folder) and reused by
// later runs; delete the folder to generate it again.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/readers.hpp"
#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/db/worker.hpp"
#include "util/misc/fatal.hpp"

namespace {

using namespace tarn;
using namespace tarn::lib;
using Clock = std::chrono::steady_clock;

// A page of the search pages.
constexpr std::uint64_t page_size = 20;

// Title words: every title holds one noun, so a noun is in one title of `nouns.size()`.
const std::vector<std::string> nouns = {"繁花",    "庆余年",       "狂飙",       "漫长的季节", "三体",
                                        "人世间",  "隐秘的角落",   "山海情",     "觉醒年代",   "琅琊榜",
                                        "Friends", "Breaking Bad", "The Office", "Dark",       "Sherlock",
                                        "Lost",    "Fargo",        "Succession", "Severance",  "Chernobyl"};
const std::vector<std::string> forms = {"{} 第{}季", "{}{} 国语版", "{} S{:02}", "{}{}【高清】", "{} 剧场版{}"};

// The keywords measured: in one title of 20; in 10 titles of any catalogue; in none.
const char* const frequent_keyword = "庆余年";
const char* const rare_keyword = "罕见片名";
const char* const missing_keyword = "不存在的片名";

std::string data_folder(int size) { return fmt::format("search_bench_data/{}", size); }

// Runs `f` with the working folder set to the catalogue's own, where its database files live.
template <class F>
auto in_folder(const std::filesystem::path& folder, F f) {
  auto old = std::filesystem::current_path();
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  auto result = f();
  std::filesystem::current_path(old);
  return result;
}

sql::Connection open_catalogue(int size) {
  return in_folder(data_folder(size), [] {
    auto conn = open_ready_database(vod_db_spec);
    if (!conn) fatal(conn.error().debug());
    return std::move(*conn);
  });
}

std::int64_t count_records(sql::Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM \"vod_detail\";");
  if (!stmt || !stmt->step().value_or(false)) return 0;
  return stmt->column_int64(0).value_or(0);
}

// Records as the crawler makes them: public (custom 3), half with an alternative title, one in ten a minor
// of the record before it, ten carrying the rare word.
void generate(sql::Connection& conn, int size) {
  if (count_records(conn) == size) return;
  fmt::print(stderr, "generating a catalogue of {} records...\n", size);
  if (!conn.execute_batch("DELETE FROM \"vod_detail\"; BEGIN;")) fatal("cannot begin");
  std::int64_t base = 1'600'000'000'000;
  RecordId previous;
  for (int i = 0; i < size; ++i) {
    Detail d;
    d.id = new_record_id(base + i);
    d.created = d.modified = base + i;
    d.updated = base + static_cast<std::int64_t>((i * 7919LL) % size) * 1000;
    d.custom = 3;
    const auto& noun = nouns[static_cast<std::size_t>(i) % nouns.size()];
    d.title = fmt::format(fmt::runtime(forms[static_cast<std::size_t>(i / 20) % forms.size()]), noun, i % 9 + 1);
    d.title += fmt::format(" {}", i);
    if (i % (size / 10) == 5) d.title += rare_keyword;
    if (i % 2 == 0) d.data.alias = fmt::format("{} {}", nouns[static_cast<std::size_t>(i / 7) % nouns.size()], i);
    if (i % 10 == 9) d.meta.major = Major{previous.text()};
    d.data.poster = "https://img.example/p.jpg";
    d.data.summary = "一部关于家庭、友情与成长的剧集，讲述了几代人在时代变迁中的故事。";
    if (!insert_detail(conn, d)) fatal("cannot insert");
    previous = d.id;
  }
  if (!conn.execute_batch("COMMIT; ANALYZE;")) fatal("cannot commit");
}

struct Catalogue {
  sql::Connection conn;
};

Catalogue& catalogue(int size) {
  // Never freed: closed at exit, a connection would be torn down after the crypto library under the engine.
  static auto* open = new std::map<int, std::unique_ptr<Catalogue>>;
  auto& slot = (*open)[size];
  if (!slot) {
    slot = std::make_unique<Catalogue>(Catalogue{open_catalogue(size)});
    generate(slot->conn, size);
  }
  return *slot;
}

void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

// Args: catalogue size, instance (0 admin, 1 public), keyword (0 frequent, 1 rare, 2 missing).
void BM_Search(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  const auto& instance = state.range(1) == 0 ? admin_detail_search : public_detail_search;
  const char* keyword = std::array{frequent_keyword, rare_keyword, missing_keyword}[state.range(2)];
  auto& conn = catalogue(size).conn;
  std::vector<double> ms;
  std::int64_t interrupted = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto found = search_with_watchdog(conn, instance, keyword, 0, page_size);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!found)
      ++interrupted;
    else
      rows = found->size();
  }
  report_percentiles(state, ms);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["interrupted"] = static_cast<double>(interrupted);
  state.SetLabel(fmt::format("{} {} `{}`", size, state.range(1) == 0 ? "admin" : "public", keyword));
}
BENCHMARK(BM_Search)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// How long after its budget an interrupted query answers: a title query that only the interrupt ends, with
// the public budget (1000 ms). Arg: catalogue size.
void BM_InterruptOvershoot(benchmark::State& state) {
  auto& conn = catalogue(static_cast<int>(state.range(0))).conn;
  SearchInstance<Detail> endless = public_detail_search;
  std::string query =
      "INDEXED BY \"vod_detail_lower_title_idx\"\nWHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 AND "
      "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c) > 0 "
      "LIMIT ?2 OFFSET ?3;";
  endless.title_query = query;
  std::vector<double> overshoot;
  for (auto _ : state) {
    auto start = Clock::now();
    auto found = search_with_watchdog(conn, endless, frequent_keyword, 0, page_size);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (found) state.SkipWithError("the endless query was not interrupted");
    overshoot.push_back(ms - static_cast<double>(endless.budget_ms));
  }
  report_percentiles(state, overshoot);
}
BENCHMARK(BM_InterruptOvershoot)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A record of the catalogue, public and no one's minor.
RecordId some_id(sql::Connection& conn) {
  auto stmt = conn.prepare("SELECT \"id\" FROM \"vod_detail\" WHERE \"meta\" ->> '$.major.id' IS NULL LIMIT 1;");
  if (!stmt || !stmt->step().value_or(false)) fatal("the catalogue is empty");
  return stmt->column_id(0).value();
}

// A PublicGet sent to a real worker thread, alone or while an admin search of the missing keyword (the
// slowest search) runs on a reader beside it: the time from its send to its answer. Args: catalogue size,
// beside a search (0, 1).
void BM_PublicGet(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  bool beside_search = state.range(1) != 0;
  RecordId id = some_id(catalogue(size).conn);  // generated before the worker opens the file
  static auto* workers = new std::map<int, Sender<VodMsg>>;
  static auto* readers = new std::map<int, std::unique_ptr<ReaderPool>>;
  if (!workers->contains(size)) {
    workers->emplace(size, in_folder(data_folder(size), [] { return open_worker<VodMsg>(vod_db_spec, VodWorker()); }));
    auto pool = in_folder(data_folder(size), [] { return ReaderPool::open(vod_db_spec, 1); });
    if (!pool) fatal(pool.error().debug());
    readers->emplace(size, std::move(*pool));
  }
  const Sender<VodMsg>& worker = workers->at(size);
  ReaderPool& pool = *readers->at(size);
  std::vector<double> waited;
  for (auto _ : state) {
    std::optional<std::thread> search;
    if (beside_search) {
      search.emplace([&] {
        pool.read([](sql::Connection& conn) {
          return search_with_watchdog(conn, admin_detail_search, missing_keyword, 0, page_size);
        });
      });
    }
    auto [get_reply, got] = make_reply<LibResult<Detail>>();
    auto start = Clock::now();
    worker.send(VodMsg::PublicGet{id, std::move(get_reply)});
    auto answer = got.wait();
    waited.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!answer || !*answer) state.SkipWithError("PublicGet failed");
    if (search) search->join();
  }
  report_percentiles(state, waited);
}
BENCHMARK(BM_PublicGet)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
