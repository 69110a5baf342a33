// Helpers of the quill tests: a fixture that works in a fresh temporary working folder.
#pragma once

#include "quill/quill.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tarn::quill::testing {

// Each test runs with a new empty temporary folder as its working folder (canonical path in `dir`).
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "quill_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = std::filesystem::canonical(tmpl).string();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Writes `text` to `rel` below the working folder (folders created), byte for byte.
  void write(const std::string& rel, std::string_view text) {
    std::filesystem::path p = std::filesystem::path(dir) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  // The absolute path text of `rel` below the working folder.
  std::string abs(const std::string& rel) const { return dir + "/" + rel; }

  TemplateRuntime runtime(const RenderLimits& limits = RenderLimits::defaults()) {
    auto rt = TemplateRuntime::create(limits);
    if (!rt) throw std::runtime_error(rt.error().text());
    return std::move(*rt);
  }

  std::string dir;

 private:
  std::filesystem::path old_;
};

}  // namespace tarn::quill::testing
