#include "util/runtime/blocking_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/misc/fatal.hpp"

namespace tarn {
namespace {

class BlockingPool {
 public:
  void post(std::move_only_function<void()> job) {
    std::unique_lock guard(lock_);
    queue_.push_back(std::move(job));
    // Idle threads that were woken but have not taken their job yet still count as idle, and so do the
    // jobs they will take: a new thread is needed whenever the queued jobs outnumber them.
    if (queue_.size() > idle_ && threads_ < max_threads) {
      try {
        std::thread([this] { run(); }).detach();
        ++threads_;
      } catch (const std::system_error& error) {
        // The job stays queued for a running thread of the pool to take; with none, nothing ever would,
        // and an exception here would leave the caller's awaiting coroutine without its answer.
        if (threads_ == 0) fatal(thread_start_failure("blocking pool", error));
      }
    }
    guard.unlock();
    ready_.notify_one();
  }

 private:
  static constexpr std::size_t max_threads = 512;
  static constexpr auto keep_alive = std::chrono::seconds(10);

  void run() {
    std::unique_lock guard(lock_);
    for (;;) {
      ++idle_;
      bool woken = ready_.wait_for(guard, keep_alive, [&] { return !queue_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      job();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace

void post_blocking(std::move_only_function<void()> job) {
  // Never destroyed: its detached threads may outlive static destruction.
  static auto* pool = new BlockingPool;
  pool->post(std::move(job));
}

}  // namespace tarn

namespace tarn {

void BlockingLane::post(std::move_only_function<void()> job) {
  {
    std::lock_guard guard(lock_);
    if (running_ == width_) {
      waiting_.push_back(std::move(job));
      return;
    }
    ++running_;
  }
  post_blocking([this, job = std::move(job)]() mutable { drain(std::move(job)); });
}

void BlockingLane::drain(std::move_only_function<void()> job) {
  for (;;) {
    job();
    std::lock_guard guard(lock_);
    if (waiting_.empty()) {
      --running_;
      return;
    }
    job = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

}  // namespace tarn
