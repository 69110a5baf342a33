// tarn_site_server: a made-up resource site (resource_site.hpp) served on 127.0.0.1 by the test site server,
// as a process of its own, for the browser journey and the soak.
//
//   tarn_site_server [--site N] [--items N] [--revision N] [--page-size N] [--epoch SECONDS] [--overlap N]
//                    [--hls FOLDER]
//
// It prints its address ("http://127.0.0.1:<port>") as its first line, then one line per collection request
// ("GET <target>"), so a caller can follow the crawl. Paths: /api.php/provide/vod/ (the collection
// interface), /media/poster/<site>/<n>.svg (posters), /media/hls/<episode>/<file> (the files of FOLDER, an
// HLS stream, for every episode). SIGUSR1 moves the content to the next revision; SIGTERM, SIGINT or the end
// of the parent process end it.
#include <signal.h>
#include <sys/prctl.h>

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "tarn_lib/func/tests/resource_site.hpp"
#include "tarn_lib/func/tests/site_server.hpp"

namespace {

using namespace tarn::lib::testing;

std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The query's pairs; the keys and values this site reads need no percent-decoding.
std::map<std::string, std::string, std::less<>> query_pairs(std::string_view target) {
  std::map<std::string, std::string, std::less<>> pairs;
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return pairs;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    auto equals = pair.find('=');
    pairs[std::string(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : std::string(pair.substr(equals + 1));
  }
  return pairs;
}

SiteReply not_found() {
  SiteReply reply;
  reply.status = 404;
  reply.body = "not found";
  return reply;
}

SiteReply media_reply(std::string_view type, std::string body) {
  SiteReply reply;
  reply.headers = {
      {"content-type", std::string(type)}, {"access-control-allow-origin", "*"}, {"cache-control", "max-age=3600"}};
  reply.body = std::move(body);
  return reply;
}

// A file of the HLS folder, named by the last segment of the path; nothing outside it.
SiteReply hls_file(const std::filesystem::path& folder, std::string_view path) {
  std::string name(path.substr(path.rfind('/') + 1));
  if (folder.empty() || name.empty() || name.starts_with('.')) return not_found();
  std::ifstream in(folder / name, std::ios::binary);
  if (!in) return not_found();
  std::ostringstream body;
  body << in.rdbuf();
  bool playlist = name.ends_with(".m3u8");
  return media_reply(playlist ? "application/vnd.apple.mpegurl" : "video/mp2t", body.str());
}

[[noreturn]] void usage(std::string_view problem) {
  std::cerr << "tarn_site_server: " << problem
            << "\nusage: tarn_site_server [--site N] [--items N] [--revision N] [--page-size N] [--epoch SECONDS]"
               " [--overlap N] [--hls FOLDER]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // Not left behind by a test or a script that ends without stopping it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start: they inherit it

  ResourceSiteOptions options;
  std::filesystem::path hls;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage(fmt::format("{} needs a value", arg));
    std::string_view value = argv[++i];
    if (arg == "--hls") {
      hls = value;
      continue;
    }
    auto n = number(value);
    if (!n) usage(fmt::format("{} needs a number", arg));
    if (arg == "--site")
      options.site = static_cast<int>(*n);
    else if (arg == "--items")
      options.items = static_cast<int>(*n);
    else if (arg == "--revision")
      options.revision = static_cast<int>(*n);
    else if (arg == "--page-size")
      options.page_size = static_cast<int>(*n);
    else if (arg == "--epoch")
      options.epoch = *n;
    else if (arg == "--overlap")
      options.overlap = static_cast<int>(*n);
    else
      usage(fmt::format("unknown option {}", arg));
  }

  SiteServer server;
  options.media_url = server.url("/media/");
  std::atomic<int> revision = options.revision;
  std::mutex output;
  auto print = [&output](std::string_view line) {
    std::lock_guard lock(output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };

  server.route("/api.php/provide/vod/", [&](const SiteRequest& request) {
    print(fmt::format("GET {}", request.target));
    auto pairs = query_pairs(request.target);
    ResourceSiteOptions now_options = options;
    now_options.revision = revision.load();
    auto page = number(pairs["pg"]).value_or(1);
    std::optional<int> hours;
    if (auto h = pairs.find("h"); h != pairs.end()) hours = static_cast<int>(number(h->second).value_or(0));
    return SiteReply::json(
        collection_page(now_options, pairs["ac"], static_cast<int>(page), hours, std::time(nullptr)));
  });
  server.fallback([&](const SiteRequest& request) {
    std::string_view path = request.path;
    const std::string poster_prefix = fmt::format("/media/poster/{}/", options.site);
    if (path.starts_with(poster_prefix) && path.ends_with(".svg")) {
      auto n = number(path.substr(poster_prefix.size(), path.size() - poster_prefix.size() - 4));
      if (!n || *n < 0 || *n > 10'000'000) return not_found();
      return media_reply("image/svg+xml", poster_svg(options, static_cast<int>(*n)));
    }
    if (path.starts_with("/media/hls/")) return hls_file(hls, path);
    return not_found();
  });

  print(server.url(""));
  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
    if (received != SIGUSR1) break;
    print(fmt::format("revision {}", ++revision));
  }
  return 0;
}
