// The template folder every static file request and every public page needs: the folder the site information
// cache publishes (`published_template_dir`, what `request_template_dir` answers), read on one thread and on
// one per core; beside it, the web-worker round trip it replaced (`WebMsg::TemplateDir` sent and awaited), one
// request at a time and many at once as under load.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

// A web database in a temporary working folder and a runtime, kept for the whole process (its workers are
// never told to stop).
struct World {
  tarn::testing::TempDir dir;
  Runtime runtime;
  World() {
    std::filesystem::current_path(dir.path());
    read_site_info();  // opens the web database and fills the cache
  }
};

World& world() {
  static auto* shared = new World();
  return *shared;
}

boost::asio::awaitable<void> ask(int times) {
  for (int i = 0; i < times; ++i) {
    auto channel = make_reply<AppResult<std::filesystem::path>>();
    if (!web_db().send(WebMsg::TemplateDir{std::move(channel.first)})) co_return;
    auto folder = co_await channel.second.async_wait();
    benchmark::DoNotOptimize(folder);
  }
}

// CPU time of the whole process so far (every thread: the askers, the worker, the runtime), in µs.
double process_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// Items are round trips; Arg is how many coroutines ask at once. They ask as the connections of the server do:
// from event loops of one thread each, as many loops as hardware threads (or askers, if fewer). The counter
// `cpu_us` is the CPU time the process spent per round trip on all its threads (the askers' loops and the
// worker): what the round trip adds to a static request, a figure a busy machine moves less than the wall time.
void BM_TemplateDirRoundTrip(benchmark::State& state) {
  world();
  const int concurrent = static_cast<int>(state.range(0));
  const int loop_count = std::min(concurrent, static_cast<int>(std::thread::hardware_concurrency()));
  const int each = 2000 / concurrent + 1;
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    std::vector<std::unique_ptr<boost::asio::io_context>> loops;
    for (int i = 0; i < loop_count; ++i) loops.push_back(std::make_unique<boost::asio::io_context>(1));
    for (int i = 0; i < concurrent; ++i)
      boost::asio::co_spawn(*loops[i % loop_count], ask(each), boost::asio::detached);
    std::vector<std::thread> threads;
    for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
    for (auto& thread : threads) thread.join();
  }
  const auto trips = state.iterations() * concurrent * each;
  state.SetItemsProcessed(trips);
  state.counters["cpu_us"] = (process_cpu_us() - cpu_before) / static_cast<double>(trips);
}
BENCHMARK(BM_TemplateDirRoundTrip)->Arg(1)->Arg(64)->UseRealTime();

// The same answer as the pages and static files read it: the published folder, on the asking thread.
void BM_TemplateDirPublished(benchmark::State& state) {
  world();
  for (auto _ : state) {
    auto folder = published_template_dir();
    benchmark::DoNotOptimize(folder);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TemplateDirPublished)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace tarn::web

BENCHMARK_MAIN();
