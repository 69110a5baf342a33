// Cancellation token: copies share one state; `cancel` may be called from any thread, any number of times.
// A wait that starts after the token fired ends at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "util/runtime/deadline.hpp"

namespace tarn {

class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;

  // Runs `callback` once when the token fires (at once, on this thread, if it already has); returns an id
  // for `remove_callback`, or 0 when the callback already ran.
  std::uint64_t on_cancel(std::move_only_function<void()> callback) const;
  void remove_callback(std::uint64_t id) const;

  // Completes when the token fires.
  boost::asio::awaitable<void> cancelled() const;

 private:
  struct State {
    std::mutex lock;
    bool cancelled = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::move_only_function<void()>> callbacks;
  };
  std::shared_ptr<State> state_;
};

// Sleeps until `deadline` unless the token fires first; true when it was cancelled.
boost::asio::awaitable<bool> sleep_until_or_cancel(WaitClock::time_point deadline, const CancellationToken& token);
// The same for a wait of `duration`, however long: its deadline saturates (deadline.hpp).
boost::asio::awaitable<bool> sleep_or_cancel(std::chrono::milliseconds duration, const CancellationToken& token);

}  // namespace tarn
