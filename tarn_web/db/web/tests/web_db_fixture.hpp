// Test support: a real, encrypted tarn_web.db in a fresh temporary folder, with the tables made by the
// database's own script, and helpers to ask the worker-side handlers directly on this thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tarn_lib/db/open.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/user_msg.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web::testing {

class WebDbTest : public ::testing::Test {
 public:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    conn_.emplace(open_connection());
  }
  void TearDown() override {
    conn_.reset();
    std::filesystem::current_path(old_);
  }

  static sql::Connection open_connection() {
    auto conn = lib::open_ready_database(web_db_spec);
    EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().debug());
    return std::move(*conn);
  }

  sql::Connection& conn() { return *conn_; }

  // Runs one setting request on this thread and returns its answer.
  template <class Build>
  SettingResult setting(Build build) {
    auto [sender, receiver] = make_reply<SettingResult>();
    handle_setting_msg(conn(), build(std::move(sender)));
    return receiver.wait().value();
  }
  SettingResult get(SettingCode code) {
    return setting([&](SettingReply r) { return SettingMsg::Get{.code = code, .reply = std::move(r)}; });
  }

  template <class Result, class Build>
  Result user(Build build) {
    auto [sender, receiver] = make_reply<Result>();
    handle_user_msg(conn(), build(std::move(sender)));
    return receiver.wait().value();
  }

  std::int64_t query_int(const std::string& sql) {
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    EXPECT_TRUE(stmt->step().value()) << sql;
    return stmt->column_int64(0).value();
  }
  std::string query_text(const std::string& sql) {
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    EXPECT_TRUE(stmt->step().value()) << sql;
    return stmt->column_text(0).value();
  }
  void exec(const std::string& sql) {
    auto done = conn().execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << (done ? "" : done.error().text());
  }

  tarn::testing::TempDir dir_;
  std::filesystem::path old_;
  std::optional<sql::Connection> conn_;
};

}  // namespace tarn::web::testing
