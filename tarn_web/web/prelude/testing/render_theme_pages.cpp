// Test tool: renders the pages of a public template folder with the fixture data, through the real render
// job and helpers, into files for a browser test to serve. Writes `pages.tsv` beside them, one line per
// page: the address the page answers (path and query), the file, and a short name.
//
//   render_theme_pages <template folder> <media prefix> <output folder>
//
// The template folder is copied to "<output>/site/templates/default" and rendered from there, with that
// site folder as the working folder, as the program renders.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/prelude/lua_helpers.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/prelude/testing/page_fixtures.hpp"

namespace fs = std::filesystem;
using namespace tarn::web;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_theme_pages <template folder> <media prefix> <output folder>\n");
    return 2;
  }
  const fs::path source = fs::absolute(argv[1]);
  const std::string media = argv[2];
  const fs::path out = fs::absolute(argv[3]);
  fs::create_directories(out / "site" / "templates");
  fs::remove_all(out / "site" / "templates" / "default");
  fs::copy(source, out / "site" / "templates" / "default", fs::copy_options::recursive);
  fs::current_path(out / "site");
  replace_site_info({"Tarn 影视", "default", {}});

  User admin;
  admin.username = "admin";
  admin.role = Role::SuperAdmin;
  User banned;
  banned.username = "banned";
  banned.role = Role::Banned;
  // The page a search that ran out of time shows.
  auto busy_search = [] {
    SearchPage busy;
    busy.com = build_com_from_uri("/vod/search/?kw=a", UserSession(), "a");
    busy.kw = "a";
    busy.err_msg = "搜索结果过多，请使用更精确的关键词。";
    return busy;
  };
  struct Page {
    std::string name, file, address;
    PageData data;
  };
  // `address`: the page's own address, except for pages that share one with another page.
  auto page = [](std::string name, std::string file, auto data, std::string address = {}) {
    if (address.empty()) address = data.com.urls.current;
    return Page{std::move(name), std::move(file), std::move(address), PageData(std::move(data))};
  };
  const std::vector<Page> pages = {
      page("home", "index.html", testing::fixture_index_page(110, media)),
      page("home-admin", "index.html", testing::fixture_index_page(110, media, admin), "/?as=admin"),
      page("home-banned", "index.html", testing::fixture_index_page(110, media, banned), "/?as=banned"),
      page("home-empty", "index.html", testing::fixture_index_page(0, media), "/?empty=1"),
      page("detail", "vod/detail.html", testing::fixture_detail_page(media)),
      page("play", "vod/play.html", testing::fixture_play_page(media, "hd", 2)),
      page("play-web", "vod/play.html", testing::fixture_play_page(media, "web", 1)),
      page("play-bad", "vod/play.html", testing::fixture_play_page(media, "bad", 1)),
      page("search", "vod/search.html", testing::fixture_search_page(media, "山 海", 0, 45)),
      page("search-2", "vod/search.html", testing::fixture_search_page(media, "山 海", 20, 45)),
      page("search-3", "vod/search.html", testing::fixture_search_page(media, "山 海", 40, 45)),
      page("search-none", "vod/search.html", testing::fixture_search_page(media, "无此片", 0, 0)),
      page("search-busy", "vod/search.html", busy_search()),
      page("not-found", "error/err_404.html", testing::fixture_not_found_page("/no/such/page/?a=1")),
  };

  std::ofstream manifest(out / "pages.tsv", std::ios::binary);
  for (const auto& p : pages) {
    auto html = render_public_page_now("templates/default", p.file, p.data);
    if (!html) {
      std::fprintf(stderr, "%s: %s\n", p.name.c_str(), html.error().text().c_str());
      return 1;
    }
    fs::path file = out / (p.name + ".html");
    std::ofstream(file, std::ios::binary) << *html;
    manifest << p.address << '\t' << file.string() << '\t' << p.name << '\n';
  }
  return 0;
}
