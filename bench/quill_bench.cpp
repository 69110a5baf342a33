// The quill engine rendering a realistic home page, as the home page handler will: for every render a new
// TemplateRuntime, the page template read from disk with its base (blocks) and an included card partial,
// compiled, the page data pushed as ctx and the render function run.
//
// The page: a base template of ~3 KB with four blocks, a page template that extends it and lists 11
// channels of 10 videos each (110 items), each item through an included card partial with arguments,
// and ~50 escaped values per channel. Output ~75 KB.
//
// Counters (per render, averaged over all threads): create_us (TemplateRuntime::create: Lua state, libraries,
// prelude), compile_us (read, tokenize and compile the three templates), data_us (build the Value tree of the
// page data; the caller's work, shown for scale), push_us (push it into Lua as ctx), run_us (load the code,
// set the metatable, call the render function, check the result), close_us (drop the runtime: lua_close and
// the maps). items_per_second = renders per second
// (real time, all threads together).
#include "quill/quill.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

using namespace tarn::quill;
using Clock = std::chrono::steady_clock;

const char* kBase = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{| block title |}{{ ctx.com.title }}{| end block title |}</title>
  <link rel="stylesheet" href="/statics/css/site.css">
  <style>
    body { margin: 0; font-family: system-ui, sans-serif; background: #f6f6f6; }
    .nav { display: flex; gap: 1rem; padding: .75rem 1.5rem; background: #202632; }
    .nav a { color: #eef; text-decoration: none; }
    .grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(160px, 1fr)); gap: 1rem; }
    .card { background: #fff; border-radius: 6px; overflow: hidden; box-shadow: 0 1px 3px rgba(0,0,0,.12); }
    .card img { width: 100%; aspect-ratio: 2 / 3; object-fit: cover; }
    .card .meta { padding: .5rem; font-size: .85rem; }
    footer { padding: 2rem; text-align: center; color: #888; }
  </style>
  {| block head |}{| end block head |}
</head>
<body>
  <nav class="nav">
    <a href="/">{{ ctx.com.title }}</a>
    <form action="/vod/search/" method="get"><input name="kw" placeholder="搜索"></form>
    {[ if ctx.com.user.signed_in then ]}
      <a href="{{ ctx.com.urls.account }}">{{ ctx.com.user.nickname }}</a>
      {[ if ctx.com.user.admin then ]}<a href="{{ ctx.com.urls.admin }}">管理</a>{[ end ]}
      <a href="{{ ctx.com.urls.sign_out }}">退出</a>
    {[ else ]}
      <a href="{{ ctx.com.urls.sign_in }}?next={{ ctx.com.urls.current }}">登录</a>
      <a href="{{ ctx.com.urls.sign_up }}">注册</a>
    {[ end ]}
  </nav>
  <main>
    {| block content |}{| end block content |}
  </main>
  <footer>{| block footer |}&copy; {{ ctx.com.title }} — 本站内容来自互联网{| end block footer |}</footer>
  <script>
    document.querySelectorAll('img[data-src]').forEach(function (img) { img.src = img.dataset.src; });
  </script>
</body>
</html>
)";

const char* kIndex = R"({| extend("base.html") |}
{| block title |}首页 - {{ ctx.com.title }}{| end block title |}
{| block content |}
{[ for _, list in ipairs(ctx.vod_lists) do ]}
<section class="channel">
  <h2><a href="/vod/search/?kw={{ list.name }}">{{ list.name }}</a> <small>{{ #list.vods }} 部</small></h2>
  <div class="grid">
  {[ for i, vod in ipairs(list.vods) do ]}
    {| include("card.html", { vod = vod, index = i }) |}
  {[ end ]}
  </div>
</section>
{[ end ]}
{| end block content |}
)";

const char* kCard = R"(<div class="card">
  <a href="/vod/detail/?id={{ ctx.vod.id }}" title="{{ ctx.vod.title }}">
    <img data-src="{{ ctx.vod.poster }}" alt="{{ ctx.vod.title }}" loading="lazy">
  </a>
  <div class="meta">
    <div class="title">{{ ctx.index }}. {{ ctx.vod.title }}</div>
    <div class="remarks">{{ ctx.vod.remarks }} · {{ ctx.vod.year }}</div>
    {[ if ctx.vod.score ~= "" then ]}<span class="score">{{ ctx.vod.score }}</span>{[ end ]}
  </div>
</div>
)";

std::string g_dir;

void write_file(const std::string& path, const char* text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// The template folder, "templates/default" below a temporary working folder (template files are read only
// below the working folder's templates/).
const std::string& template_dir() {
  static const bool made = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quill_bench_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr || ::chdir(tmpl.c_str()) != 0) std::abort();
    std::filesystem::create_directories("templates/default");
    g_dir = std::filesystem::canonical(tmpl).string() + "/templates/default";
    write_file(g_dir + "/base.html", kBase);
    write_file(g_dir + "/index.html", kIndex);
    write_file(g_dir + "/card.html", kCard);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(g_dir).parent_path().parent_path(), ec);
    });
    return true;
  }();
  (void)made;
  return g_dir;
}

Value page_data() {
  Value com = Value::object({
      {"title", "Tarn 影视"},
      {"user",
       Value::object({{"signed_in", true}, {"super_admin", false}, {"admin", true}, {"nickname", "小明 <admin>"}})},
      {"urls", Value::object({{"current", "/"},
                              {"sign_in", "/auth/"},
                              {"sign_out", "/auth/sign_out/"},
                              {"sign_up", "/auth/?sign_up=1"},
                              {"admin", "/admin/"},
                              {"account", "/my/"}})},
  });
  Value lists = Value::array();
  const char* channels[] = {"电影",   "连续剧", "综艺",   "动漫",   "纪录片", "动作片",
                            "喜剧片", "爱情片", "科幻片", "恐怖片", "剧情片"};
  int n = 0;
  for (const char* channel : channels) {
    Value vods = Value::array();
    for (int i = 0; i < 10; ++i, ++n) {
      vods.push_back(Value::object({
          {"id", "0190a5c4-7e2b-8f31-9c4d-" + std::to_string(100000000000 + n)},
          {"title", "示例影片 " + std::to_string(n) + " & “续集” <第" + std::to_string(i + 1) + "部>"},
          {"poster", "https://img.example.com/posters/" + std::to_string(n) + ".jpg?w=320&h=480"},
          {"remarks", i % 3 == 0 ? "HD 中字" : "更新至第" + std::to_string(i + 3) + "集"},
          {"year", 2010 + n % 15},
          {"score", i % 2 == 0 ? std::to_string(6 + n % 4) + ".5" : ""},
          {"updated", std::int64_t{1718000000000} + n * 60000},
      }));
    }
    lists.push_back(Value::object({{"name", channel}, {"vods", std::move(vods)}}));
  }
  return Value::object({{"com", std::move(com)}, {"vod_lists", std::move(lists)}});
}

double us_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

void BM_HomePage(benchmark::State& state) {
  const TemplatePath page = normalize_template_path(template_dir() + "/index.html");
  double create_us = 0, compile_us = 0, data_us = 0, push_us = 0, run_us = 0, close_us = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::optional<TemplateRuntime> rt;
    if (auto created = TemplateRuntime::create()) {
      rt.emplace(std::move(*created));
    } else {
      state.SkipWithError(created.error().text().c_str());
      break;
    }
    auto t1 = Clock::now();
    create_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    auto compiled = compile_template(*rt, TemplateSource::path(page));
    if (!compiled) {
      state.SkipWithError(compiled.error().text().c_str());
      break;
    }
    compile_us += us_since(t1);
    auto t2 = Clock::now();
    Value data = page_data();
    data_us += us_since(t2);
    auto t3 = Clock::now();
    double push = 0;
    auto html = rt->render_with(*compiled, [&](lua_State* L) {
      auto p0 = Clock::now();
      push_value(L, data);
      push = us_since(p0);
    });
    double render = us_since(t3);
    if (!html) {
      state.SkipWithError(html.error().text().c_str());
      break;
    }
    push_us += push;
    run_us += render - push;
    bytes = html->size();
    benchmark::DoNotOptimize(html->data());
    auto t4 = Clock::now();
    rt.reset();
    close_us += us_since(t4);
  }
  state.SetItemsProcessed(state.iterations());
  using C = benchmark::Counter;
  state.counters["create_us"] = C(create_us, C::kAvgIterations);
  state.counters["compile_us"] = C(compile_us, C::kAvgIterations);
  state.counters["data_us"] = C(data_us, C::kAvgIterations);
  state.counters["push_us"] = C(push_us, C::kAvgIterations);
  state.counters["run_us"] = C(run_us, C::kAvgIterations);
  state.counters["close_us"] = C(close_us, C::kAvgIterations);
  state.counters["html_bytes"] = C(static_cast<double>(bytes), C::kAvgThreads);
}
BENCHMARK(BM_HomePage)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3.0);

// The tokenizer alone on the three templates (no disk, no Lua).
void BM_Tokenize(benchmark::State& state) {
  auto base = share_text(kBase), index = share_text(kIndex), card = share_text(kCard);
  for (auto _ : state) {
    auto a = tokenize(base);
    auto b = tokenize(index);
    auto c = tokenize(card);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tokenize);

}  // namespace

BENCHMARK_MAIN();
