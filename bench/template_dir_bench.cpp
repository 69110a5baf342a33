// The web-worker round trip that every static file request makes for the template folder
// (`request_template_dir`, awaited), measured on its own: one request at a time, and many at once as under
// load; beside it, the same folder worked out from the cached site information without the round trip.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "tarn_web/db/web/open.hpp"
#include "tarn_web/db/web/site_info.hpp"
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
    auto asking = request_template_dir();
    AppResult<std::filesystem::path> folder = co_await std::move(asking);
    benchmark::DoNotOptimize(folder);
  }
}

// Items are round trips; Arg is how many coroutines ask at once, spread over the runtime's threads.
void BM_TemplateDirRoundTrip(benchmark::State& state) {
  World& w = world();
  const int concurrent = static_cast<int>(state.range(0));
  const int each = 2000 / concurrent + 1;
  for (auto _ : state) {
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < concurrent; ++i) tasks.push_back(spawn(w.runtime.executor(), ask(each)));
    for (auto& task : tasks) task.wait();
  }
  state.SetItemsProcessed(state.iterations() * concurrent * each);
}
BENCHMARK(BM_TemplateDirRoundTrip)->Arg(1)->Arg(64)->UseRealTime();

// The same answer read from the cache on the asking thread.
void BM_TemplateDirFromCache(benchmark::State& state) {
  world();
  for (auto _ : state) {
    auto info = read_site_info();
    benchmark::DoNotOptimize(template_folder_of(info ? info->template_name : "default"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TemplateDirFromCache)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace tarn::web

BENCHMARK_MAIN();
