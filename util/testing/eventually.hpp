// Test support: waits for a condition another thread or process makes true. Header-only; used by tests alone.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarn::testing {

// Polls `done` until it holds, at first often, then every 20 ms; false when it still does not hold after
// five minutes. The limit is a bound for a hang, not a timing: a passing run returns long before it, even
// when its first step opens keyed databases (seconds each on a busy machine).
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::chrono::milliseconds pause{1};
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tarn::testing
