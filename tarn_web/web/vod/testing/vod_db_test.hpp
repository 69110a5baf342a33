// Test support: a real video database in a temporary working folder, shared by the test cases of one process
// (the database handle is process-wide), and records put into it and read back through the request functions,
// as the pages reach them. For the tests of the video pages and the admin video pages.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/reply.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web::testing {

class VodDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static auto* dir = new tarn::testing::TempDir;
    std::filesystem::current_path(dir->path());
  }

  // A new record, not yet stored; `custom` 3 is public.
  static lib::Detail new_record(std::string title, std::optional<std::string> major = std::nullopt,
                                std::int16_t custom = 3) {
    lib::Detail d;
    d.id = new_record_id(now_millis());
    d.created = d.modified = d.updated = now_millis();
    d.custom = custom;
    d.title = std::move(title);
    if (major) d.meta.major = lib::Major{*major};
    return d;
  }
  static lib::Detail insert(std::string title, std::optional<std::string> major = std::nullopt,
                            std::int16_t custom = 3) {
    return insert(new_record(std::move(title), std::move(major), custom));
  }
  static lib::Detail insert(lib::Detail d) {
    auto stored = lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
      return lib::VodMsg::Insert{std::move(d), std::move(reply)};
    });
    EXPECT_TRUE(stored) << stored.error().debug();
    return std::move(*stored);
  }
  static lib::Detail get(const RecordId& id, lib::Loaded loaded = lib::Loaded::ForShow) {
    auto got = lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
      return lib::VodMsg::Get{id, loaded, std::move(reply)};
    });
    EXPECT_TRUE(got) << got.error().debug();
    return std::move(*got);
  }
  static void set_major(lib::Detail& record, std::string major) {
    record.meta.major = lib::Major{std::move(major)};
    auto stored = lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
      return lib::VodMsg::Update{record, std::move(reply)};
    });
    EXPECT_TRUE(stored) << stored.error().debug();
    record = std::move(*stored);
  }
};

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace tarn::web::testing
