// The real home page rendered as the page handler renders it: the default theme's index.html (with its base
// and the card partial) from templates/default, 110 realistic records, the real helpers, one fresh runtime
// per render; on one thread and on one thread per core.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/prelude/testing/page_fixtures.hpp"

namespace {

using namespace tarn::web;

const PageData& home_page() {
  static const PageData page = [] {
    replace_site_info({"Tarn 影视", "default", {}});
    return PageData(testing::fixture_index_page(110, "https://img.example.com/"));
  }();
  return page;
}

void BM_RenderHomePage(benchmark::State& state) {
  const PageData& page = home_page();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto html = render_public_page_now("templates/default", "index.html", page);
    if (!html) {
      state.SkipWithError(html.error().text().c_str());
      return;
    }
    bytes = html->size();
    benchmark::DoNotOptimize(html);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgThreads);
  state.counters["cores"] =
      benchmark::Counter(static_cast<double>(std::thread::hardware_concurrency()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RenderHomePage)->Threads(1)->Threads(static_cast<int>(std::thread::hardware_concurrency()))->UseRealTime();

// The floor under every render, measured in the same run: a fresh runtime with the helpers set, and the
// not-found page (base and one small block) rendered.
void BM_RenderNotFoundPage(benchmark::State& state) {
  static const PageData page = NotFoundPage{build_com("/no/such/", UserSession(), "404")};
  for (auto _ : state) {
    auto html = render_public_page_now("templates/default", "error/err_404.html", page);
    if (!html) {
      state.SkipWithError(html.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(html);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderNotFoundPage)
    ->Threads(1)
    ->Threads(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Templates are read as the program reads them: "templates/default" below the working folder.
  std::filesystem::current_path(TARN_SOURCE_DIR);
  home_page();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
