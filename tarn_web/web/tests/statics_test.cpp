// The static files of the real program, from a template folder laid out by the test.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "tarn_web/testing/program.hpp"
#include "tarn_web/web/http/date.hpp"

namespace tarn::web::testing {
namespace {

namespace fs = std::filesystem;

// A file of `size` bytes whose every byte tells its position.
std::string patterned(std::size_t size) {
  // Each byte is a lowercase letter from `(i * 7 + i / 251) % 26`. For example, i=0 gives 'a', i=1
  // gives 'h' and i=251 gives 1758 % 26 = 16, which is 'q'. The `i / 251` term shifts the 26-byte
  // cycle every 251 bytes, so a slice taken at the wrong offset will not match the expected bytes.
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// One program and one folder serve every test of the suite, since both are built in
// `SetUpTestSuite`. Tests therefore only read the folder, and they never change it.
class StaticsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Owned through a raw pointer and deleted in `TearDownTestSuite`, after the program that reads
    // from it.
    dir_ = new tarn::testing::TempDir();
    const fs::path root = dir_->path();
    // The template folder is itself a link: the checks measure against its canonical path.
    const fs::path theme = root / "themes" / "real";
    const fs::path statics = theme / "statics";
    write_file(statics / "index.html", "<p>root index</p>");
    write_file(statics / "css" / "site.css", "body { color: red }");
    write_file(statics / "js" / "app.js", "let a = 1;");
    // The upper-case extension must still give `image/png` in FilesWithTheirTypes, so the type
    // lookup has to ignore case.
    write_file(statics / "img" / "LOGO.PNG", std::string("\x89PNG\r\n\x1a\n", 8));
    write_file(statics / "data.json", "{}");
    // An extension with no known type, expected to be served as `application/octet-stream`.
    write_file(statics / "notes.xyz", "?");
    write_file(statics / "sub" / "index.html", "<p>sub index</p>");
    // A name with a space, requested as `a%20b.txt`, so the target is percent-decoded before the
    // lookup.
    write_file(statics / "sub" / "a b.txt", "blank");
    // A non-ASCII name, requested as its percent-encoded UTF-8 bytes.
    write_file(statics / "中文.txt", "中文");
    // 3 * 1024 * 1024 + 123 = 3145851 bytes, shared by the range tests and the large-file test.
    write_file(statics / "big.bin", big());
    // A folder without an index: it gives 404 with the trailing slash and a 307 redirect without
    // it.
    fs::create_directories(statics / "empty");
    // Lies outside the statics folder; the links below try to reach it.
    write_file(root / "secret.txt", "secret");
    // An absolute link out of the folder must give 404 even though its target exists.
    fs::create_symlink(root / "secret.txt", statics / "leak.txt");
    // A relative link from `css` that climbs out of the statics folder; it must give 404.
    fs::create_symlink("../../../secret.txt", statics / "css" / "leak.css");
    // A link to the whole temporary root, so `up/secret.txt` would escape through a linked
    // directory.
    fs::create_symlink(root, statics / "up");
    // Links whose targets stay inside the folder are served. Containment is judged by where a link
    // resolves, not by whether it is a link at all.
    fs::create_symlink("css/site.css", statics / "inner.css");
    // Its target is spelled through `themes/real`, while the program reaches the folder through
    // `templates/default`. It passes only if both sides are compared as resolved paths.
    fs::create_symlink(statics / "css" / "site.css", statics / "absolute_inner.css");
    fs::create_directories(root / "templates");
    fs::create_symlink(theme, root / "templates" / "default");
    // Started only after the folder is fully laid out.
    program_ = new Program({.dir = root});
  }
  // The program is deleted first, so it stops before its folder is removed.
  static void TearDownTestSuite() {
    delete program_;
    delete dir_;
  }
  // A function-local static, built once on first use and then shared by every caller.
  static const std::string& big() {
    static const std::string text = patterned(3 * 1024 * 1024 + 123);
    return text;
  }
  HttpClient client() { return program_->client(); }
  // The expected `Last-Modified` for a file. Its mtime is moved from the file clock to the system
  // clock and cut to whole seconds, the resolution of an HTTP date.
  static std::string modified(const std::string& relative) {
    auto time = fs::last_write_time(dir_->path() / "themes" / "real" / "statics" / relative);
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch())
            .count();
    return format_http_date(seconds);
  }

  static tarn::testing::TempDir* dir_;
  static Program* program_;
};
tarn::testing::TempDir* StaticsTest::dir_ = nullptr;
Program* StaticsTest::program_ = nullptr;

// Each case is a target, its expected content type and its body. Note that `/statics` without a
// slash answers the root index directly, while `/statics/sub` is redirected. Repeated slashes and
// an encoded `%2F` act as separators, and the query string is ignored.
TEST_F(StaticsTest, FilesWithTheirTypes) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/statics/css/site.css", "text/css; charset=utf-8", "body { color: red }"},
      {"/statics/js/app.js", "text/javascript; charset=utf-8", "let a = 1;"},
      {"/statics/img/LOGO.PNG", "image/png", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"/statics/data.json", "application/json", "{}"},
      {"/statics/notes.xyz", "application/octet-stream", "?"},
      {"/statics/index.html", "text/html; charset=utf-8", "<p>root index</p>"},
      {"/statics/", "text/html; charset=utf-8", "<p>root index</p>"},
      {"/statics", "text/html; charset=utf-8", "<p>root index</p>"},
      {"/statics/sub/", "text/html; charset=utf-8", "<p>sub index</p>"},
      {"/statics/sub/a%20b.txt", "text/plain; charset=utf-8", "blank"},
      {"/statics/%E4%B8%AD%E6%96%87.txt", "text/plain; charset=utf-8", "中文"},
      {"/statics//css//site.css", "text/css; charset=utf-8", "body { color: red }"},
      {"/statics/css%2Fsite.css", "text/css; charset=utf-8", "body { color: red }"},
      {"/statics/inner.css", "text/css; charset=utf-8", "body { color: red }"},
      {"/statics/absolute_inner.css", "text/css; charset=utf-8", "body { color: red }"},
      {"/statics/css/site.css?v=3", "text/css; charset=utf-8", "body { color: red }"},
  };
  HttpClient http = client();
  for (const auto& [target, type, body] : cases) {
    auto reply = http.get(target);
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.describe();
    EXPECT_EQ(reply.header("content-type"), type) << target;
    EXPECT_EQ(reply.body, body) << target;
    EXPECT_EQ(reply.header("accept-ranges"), "bytes") << target;
    // Only its presence is checked here; the exact value is checked once after the loop.
    EXPECT_TRUE(reply.header("last-modified")) << target;
    // No session work on static files.
    EXPECT_EQ(reply.header("set-cookie"), std::nullopt) << target;

    // HEAD must give the same length and type as GET but an empty body.
    auto head = http.head(target);
    EXPECT_EQ(head.status, 200) << target;
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), std::to_string(body.size())) << target;
    EXPECT_EQ(head.header("content-type"), type) << target;
  }
  // The exact date must equal the file's mtime in whole seconds.
  EXPECT_EQ(http.get("/statics/css/site.css").header("last-modified"), modified("css/site.css"));
}

// Every target must give 404 with no body and no content type, so the not-found page is never
// rendered here. Dot segments are refused even when they stay inside the folder, as in
// `./css/site.css` and `css/%2e%2e/css/site.css`. A trailing slash on a file and an encoded NUL
// are refused as well.
TEST_F(StaticsTest, WhatIsNotThereOrOutsideIsAnEmpty404) {
  HttpClient http = client();
  for (std::string target :
       {"/statics/missing.png", "/statics/css/missing.css", "/statics/empty/", "/statics/css/site.css/",
        "/statics/../secret.txt", "/statics/%2e%2e/secret.txt", "/statics/%2E%2E/%2E%2E/%2E%2E/secret.txt",
        "/statics/css/%2e%2e/css/site.css", "/statics/./css/site.css", "/statics/%2e/css/site.css",
        "/statics/..%2Fsecret.txt", "/statics/leak.txt", "/statics/css/leak.css", "/statics/up/secret.txt",
        "/statics/css/site.css%00.png", "/statics/nothing/"}) {
    auto reply = http.get(target);
    EXPECT_EQ(reply.status, 404) << target << ": " << reply.describe();
    EXPECT_EQ(reply.body, "") << target << " must not get the not-found page";
    EXPECT_EQ(reply.header("content-type"), std::nullopt) << target;
  }
}

// The redirect keeps the query string. It also keeps the path as it was sent: `%73ub` is not
// decoded in the location.
TEST_F(StaticsTest, DirectoriesWithoutTheSlashAreRedirected) {
  HttpClient http = client();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/statics/sub", "/statics/sub/"},
      {"/statics/sub?x=1&y=2", "/statics/sub/?x=1&y=2"},
      {"/statics/empty", "/statics/empty/"},
      {"/statics/%73ub", "/statics/%73ub/"},
  };
  for (const auto& c : cases) {
    auto reply = http.get(c.first);
    EXPECT_EQ(reply.status, 307) << c.first << ": " << reply.describe();
    EXPECT_EQ(reply.header("location"), c.second) << c.first;
  }
}

// `x.js` does not exist yet still gets 405 with `Allow`, so the method is checked before any file
// lookup.
TEST_F(StaticsTest, OnlyGetAndHead) {
  HttpClient http = client();
  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    for (std::string target : {"/statics/x.js", "/statics", "/statics/css/site.css"}) {
      auto reply = http.request(method, target);
      EXPECT_EQ(reply.status, 405) << method << " " << target << ": " << reply.describe();
      EXPECT_EQ(reply.header("allow"), "GET,HEAD");
    }
  }
}

TEST_F(StaticsTest, Ranges) {
  const std::string& whole = big();
  const std::size_t size = whole.size();
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=0-9", 206, fmt::format("bytes 0-9/{}", size), whole.substr(0, 10)},
      {"bytes=100-", 206, fmt::format("bytes 100-{}/{}", size - 1, size), whole.substr(100)},
      {"bytes=-5", 206, fmt::format("bytes {}-{}/{}", size - 5, size - 1, size), whole.substr(size - 5)},
      {"bytes=-99999999", 206, fmt::format("bytes 0-{}/{}", size - 1, size), whole},
      {fmt::format("bytes=70000-{}", size + 1000), 206, fmt::format("bytes 70000-{}/{}", size - 1, size),
       whole.substr(70000)},
      {fmt::format("bytes={}-{}", size - 1, size - 1), 206, fmt::format("bytes {0}-{0}/{1}", size - 1, size),
       whole.substr(size - 1)},
      {fmt::format("bytes={}-", size), 416, fmt::format("bytes */{}", size), ""},
      {"bytes=-0", 416, fmt::format("bytes */{}", size), ""},
      // Not understood, or several ranges: the whole file, as a server may answer.
      {"bytes=5-2", 200, "", whole},
      {"bytes=0-1,4-5", 200, "", whole},
      {"items=0-1", 200, "", whole},
      {"bytes=x-1", 200, "", whole},
  };
  HttpClient http = client();
  for (const auto& c : cases) {
    // Each case sends its own `Range` header to the same file.
    auto reply = http.get("/statics/big.bin", {{"Range", c.range}});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.header("content-range").value_or(""), c.content_range) << c.range;
    // Compared with `EXPECT_TRUE` rather than `EXPECT_EQ`, so a failure prints the body size
    // instead of megabytes of bytes.
    EXPECT_TRUE(reply.body == c.body) << c.range << ": " << reply.body.size() << " bytes";
  }
}

// `earlier` and `later` are fixed dates, so the file's mtime must fall between 2001 and 2100 for
// these cases to hold.
TEST_F(StaticsTest, ConditionalRequests) {
  const std::string last = modified("css/site.css");
  const std::string earlier = "Mon, 01 Jan 2001 00:00:00 GMT";
  const std::string later = "Fri, 01 Jan 2100 00:00:00 GMT";
  struct Case {
    Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{{"If-Modified-Since", last}}, 304},
      {{{"If-Modified-Since", later}}, 304},
      {{{"If-Modified-Since", earlier}}, 200},
      {{{"If-Modified-Since", "yesterday"}}, 200},
      {{{"If-Unmodified-Since", earlier}}, 412},
      {{{"If-Unmodified-Since", last}}, 200},
      // In the standard order: If-Unmodified-Since first, and when it passes, If-Modified-Since.
      {{{"If-Unmodified-Since", earlier}, {"If-Modified-Since", earlier}}, 412},
      {{{"If-Unmodified-Since", earlier}, {"If-Modified-Since", last}}, 412},
      {{{"If-Unmodified-Since", last}, {"If-Modified-Since", last}}, 304},
      {{{"If-Unmodified-Since", later}, {"If-Modified-Since", later}}, 304},
      {{{"If-Unmodified-Since", later}, {"If-Modified-Since", earlier}}, 200},
      // No entity tag: If-Match holds only as "*", If-None-Match fails only as "*"; either puts the date beside
      // it out of play.
      {{{"If-Match", "*"}, {"If-Unmodified-Since", earlier}}, 200},
      {{{"If-Match", "\"x\""}}, 412},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"x\""}, {"If-Modified-Since", last}}, 200},
      {{{"If-Range", last}, {"Range", "bytes=0-3"}}, 206},
      {{{"If-Range", earlier}, {"Range", "bytes=0-3"}}, 200},
  };
  HttpClient http = client();
  for (const auto& c : cases) {
    auto reply = http.get("/statics/css/site.css", c.headers);
    std::string shown;
    // Builds a label of the sent headers for failure messages.
    for (const auto& h : c.headers) shown += h.first + ": " + h.second + "; ";
    EXPECT_EQ(reply.status, c.status) << shown << reply.describe();
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(reply.body, "") << shown;
    }
    // A 304 must still carry the file's `Last-Modified`.
    if (c.status == 304) {
      EXPECT_EQ(reply.header("last-modified"), last);
    }
  }
}

TEST_F(StaticsTest, ALargeFileArrivesWhole) {
  HttpClient http = client();
  auto reply = http.get("/statics/big.bin");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-length"), std::to_string(big().size()));
  EXPECT_TRUE(reply.body == big());
  // Kept alive: several files on one connection, a HEAD among them.
  RawConnection conn(program_->port());
  for (int i = 0; i < 3; ++i) {
    conn.send("GET /statics/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(conn.read_reply().body == big());
    conn.send("HEAD /statics/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    // The HEAD reply is read with `true`, and its content length must still give the full size.
    auto head = conn.read_reply(true);
    EXPECT_EQ(head.header("content-length"), std::to_string(big().size()));
  }
}

// A default-constructed program has no template folder. Even the bare `/statics` gives an empty
// 404, and the program must still stop with 0.
TEST(Statics, WithoutTheFolderEveryFileIsAnEmpty404) {
  Program program;
  for (std::string target : {"/statics", "/statics/", "/statics/a.css"}) {
    auto reply = program.client().get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "") << target;
  }
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace tarn::web::testing
