// Test support: a real encrypted tarn_vod.db in a fresh temporary folder, created by the video database's
// own spec, and small helpers to look at rows. Used by tests alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib::testing {

class VodDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    auto conn = open_ready_database(vod_db_spec);
    ASSERT_TRUE(conn) << conn.error().debug();
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    conn_.reset();
    std::filesystem::current_path(old_);
  }

  sql::Connection& conn() { return *conn_; }

  void exec(std::string_view sql) {
    auto done = conn().execute_batch(sql);
    ASSERT_TRUE(done) << done.error().text() << "\n" << sql;
  }

  // The first column of the first row as text, or nothing for NULL or no row.
  std::optional<std::string> query_text(std::string_view sql) {
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().text();
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->column_optional_text(0).value_or(std::nullopt);
  }

  ::tarn::testing::TempDir dir_;
  std::filesystem::path old_;
  std::optional<sql::Connection> conn_;
};

}  // namespace tarn::lib::testing
