// The home page's list of the newest public records as the video worker answers it right after a write. The
// worker keeps its answer only until the next write, so while a crawl runs every stored page is followed by
// the list read afresh. On the catalogue in the working folder (`pages_catalogue series <folder>` makes the
// one bench/README.md measures), through `VodWorker` on this thread and a connection of its own, as the
// worker thread runs it: each iteration writes the flag of a hidden record, untimed (a record the list leaves
// out, so that the records the worker keeps for the list stay kept), then asks for the 110 records the home
// page asks for. The CPU time is the list's alone.
//
//   cd <catalogue folder> && latest_bench --benchmark_repetitions=5
//
// The file is upgraded to this build's version on its first open; a build of an older version refuses it
// afterwards, so builds to be compared each get a copy of the folder.
#include <benchmark/benchmark.h>

#include <optional>
#include <utility>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "util/misc/fatal.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {
namespace {

// Runs one request on this thread as the worker thread would; its answer, or nothing when it dropped it.
template <class T, class Build>
std::optional<T> ask(VodWorker& worker, sql::Connection& conn, Build build) {
  auto [reply, receiver] = make_reply<T>();
  worker(conn, VodMsg(build(std::move(reply))));
  return receiver.wait();
}

RecordId hidden_record(sql::Connection& conn) {
  auto stmt = conn.prepare("SELECT \"id\" FROM \"vod_detail\" WHERE \"deleted\" = 0 AND \"custom\" & 2 = 0 LIMIT 1;");
  if (!stmt || !stmt->step().value_or(false)) fatal("the catalogue in the working folder has no hidden record");
  auto id = stmt->column_id(0);
  if (!id) fatal(id.error().text());
  return *id;
}

void BM_PublicLatestAfterAWrite(benchmark::State& state) {
  auto conn = open_ready_database(vod_db_spec);
  if (!conn) fatal(conn.error().debug());
  const RecordId hidden = hidden_record(*conn);
  VodWorker worker;
  auto latest = [&] {
    auto rows = ask<LibResult<SharedDetails>>(worker, *conn, [](SharedDetailsReply reply) {
      return VodMsg::PublicLatest{0, 110, std::move(reply)};
    });
    return rows && *rows && (*rows)->size() == 110;
  };
  // The first list reads the records; the worker keeps them from then on.
  if (!latest()) return state.SkipWithError("the catalogue does not answer 110 records");
  for (auto _ : state) {
    state.PauseTiming();
    auto written = ask<LibResult<Detail>>(worker, *conn, [&](DetailReply reply) {
      return VodMsg::SetPublic{hidden, false, std::move(reply)};
    });
    state.ResumeTiming();
    if (!written || !*written || !latest()) {
      state.SkipWithError("a request failed");
      break;
    }
  }
}
BENCHMARK(BM_PublicLatestAfterAWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarn::lib

BENCHMARK_MAIN();
