// Benchmark support: a fresh video database of its own, in a temporary folder of its own, on the calling
// thread's connection; the working folder is the caller's again once it is open.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::bench {

struct OwnVodDb {
  OwnVodDb() {
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto opened = lib::open_ready_database(lib::vod_db_spec);
    std::filesystem::current_path(old);
    if (opened) conn.emplace(std::move(*opened));
  }
  testing::TempDir dir;
  std::optional<sql::Connection> conn;
};

}  // namespace tarn::bench
