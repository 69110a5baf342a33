#include "tarn_web/web/error_response.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tarn_web/db/web/site_info.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string shown(const Response& response) {
  return std::to_string(static_cast<unsigned>(response.status())) + " " +
         std::string(response.header(http::field::content_type)) + " " + response.body();
}

// Runs in a child process with a fresh working folder: the web database handle and the site information
// are process-wide.
TEST(ErrorResponseChild, ByErrorKind) {
  if (!tarn::testing::in_child()) GTEST_SKIP() << "runs only as a child process";
  Runtime runtime(2);
  replace_site_info({"站名", "default", {}});
  auto answer = [&](AppError error) { return shown(runtime.block_on(error_response(std::move(error)))); };
  const std::string text = "text/plain; charset=utf-8";
  const std::string html = "text/html; charset=utf-8";

  // Without the page: the plain text.
  EXPECT_EQ(answer(AppError::NotFound{}), "404 " + text + " Not Found 404");

  write_file("templates/default/error/err_404.html",
             "[{{ ctx.com.site.title }}|{{ ctx.com.title }}|{{ ctx.com.urls.current }}|{{ ctx.com.urls.sign_in }}|"
             "{{ ctx.com.user.signed_in }}]");
  const std::string page = "404 " + html + " [站名||/|/auth/?next=/|false]";
  EXPECT_EQ(answer(AppError::NotFound{}), page);
  EXPECT_EQ(answer(lib::LibError(sql::SqlError{sql::SqlError::Kind::NoRows})), page);
  // The web database's own no-row error is not "not found".
  EXPECT_EQ(answer(sql::SqlError{sql::SqlError::Kind::NoRows}), "500 " + text + " Query returned no rows");
  EXPECT_EQ(answer(AppError::SendVod{}), "500 " + text + " sending on a closed channel");
  EXPECT_EQ(answer(UserError(UserError::Msg{"None user"})), "500 " + text + " None user");
  EXPECT_EQ(answer(AppError::Quill{"boom"}), "500 " + text + " Quill Error: boom");
  EXPECT_EQ(answer(lib::LibError(lib::LibError::Msg{"相同网址已存在: x"})), "500 " + text + " 相同网址已存在: x");

  // A page that fails to render falls back to the text.
  write_file("templates/default/error/err_404.html", "{{ ctx.missing.value }}");
  EXPECT_EQ(answer(AppError::NotFound{}), "404 " + text + " Not Found 404");

  // `respond` passes an answer through.
  Response ok = runtime.block_on(respond(text_response(http::status::ok, "fine")));
  EXPECT_EQ(shown(ok), "200 " + text + " fine");
  std::fflush(stdout);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ErrorResponse, ByErrorKind) {
  tarn::testing::TempDir dir;
  auto done = tarn::testing::run_child("ErrorResponseChild.ByErrorKind", dir.path());
  EXPECT_EQ(done.exit_code, 0) << done.output;
}

}  // namespace
}  // namespace tarn::web
