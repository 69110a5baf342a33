// Test support: installs a logger that keeps the messages its filter lets through, for the life of the
// object, and puts the silent logger back afterwards. Header-only; used by tests alone.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/log/log.hpp"

namespace tarn::testing {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string message;
  };

  // `filter` is a directive text, e.g. "tarn_lib::func::crawl=trace".
  explicit LogCapture(const std::string& filter) {
    log::install(log::Filter(filter), log::Console(false),
                 [state = state_](const log::Record& record, const log::Console&) {
                   std::lock_guard guard(state->lock);
                   state->lines.push_back({record.level, std::string(record.message)});
                 });
  }
  ~LogCapture() { log::install(log::Filter("off"), log::Console(false)); }
  LogCapture(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard guard(state_->lock);
    return state_->lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& line : lines()) out.push_back(line.message);
    return out;
  }
  // The messages that mention `text`, in order.
  std::vector<std::string> about(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.message.find(text) != std::string::npos) out.push_back(line.message);
    return out;
  }
  bool has(const std::string& message) const {
    for (auto& line : lines())
      if (line.message == message) return true;
    return false;
  }
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.level == level) out.push_back(line.message);
    return out;
  }

 private:
  struct State {
    std::mutex lock;
    std::vector<Line> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarn::testing
