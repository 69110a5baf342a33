// Test fixture: a real, keyed resource database in a temporary folder, and the worker body run on it
// directly, one request at a time, as the worker thread would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "tarn_lib/db/rsrc/worker.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {

class RsrcDbTest : public ::testing::Test {
 public:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    auto conn = open_ready_database(rsrc_db_spec);
    ASSERT_TRUE(conn) << conn.error().text();
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    conn_.reset();
    std::filesystem::current_path(old_);
  }

  // Runs one request built around a fresh reply sender and returns the reply.
  template <class T, class Build>
  T ask(Build build) {
    auto [reply, receiver] = make_reply<T>();
    run_rsrc_worker(*conn_, RsrcMsg(build(std::move(reply))));
    auto answer = receiver.wait();
    EXPECT_TRUE(answer.has_value()) << "the worker dropped the reply";
    return std::move(*answer);
  }

  void exec(std::string_view sql) {
    auto done = conn_->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().text();
  }

  testing::TempDir dir_;
  std::filesystem::path old_;
  std::optional<sql::Connection> conn_;
};

}  // namespace tarn::lib
