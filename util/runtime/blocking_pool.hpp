// The pool for blocking work (database round trips from page handlers, file reads): threads are made on
// demand, up to a cap, and end after a while idle, so a burst of blocking tasks never starves the runtime.
// `spawn_blocking` may be called from any thread; what it returns does nothing until awaited.
//
// A `BlockingLane` is a narrow way into the same pool for costly work that must not take many threads at
// once (password hashing): at most its width of jobs run at a time, the others wait their turn in order.
// Its member functions may be called from any thread. A pool thread still uses the lane after a job's
// answer is out, so a lane lives as long as the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace tarn {

// Runs `job` on a thread of the blocking pool.
void post_blocking(std::move_only_function<void()> job);

namespace detail {

// Hands `f` to `post` as a job and resumes the awaiting coroutine on its executor with the result.
template <class Post, class F>
boost::asio::awaitable<std::invoke_result_t<F>> await_job(Post post, F f) {
  using T = std::invoke_result_t<F>;
  using Result = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Result> result;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        post([&, h = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<T>) {
              f();
              result.emplace();
            } else {
              result.emplace(f());
            }
          } catch (...) {
            error = std::current_exception();
          }
          auto executor = boost::asio::get_associated_executor(h);
          boost::asio::post(executor, std::move(h));
        });
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace detail

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its executor with the result.
// An exception thrown by `f` is rethrown in the coroutine.
// The task is lazy: `f` goes to the pool only when the task is awaited (or co_spawned), so a task made and
// dropped unawaited never runs `f`, and making a task does not start the work beside the caller.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> spawn_blocking(F f) {
  return detail::await_job([](std::move_only_function<void()> job) { post_blocking(std::move(job)); }, std::move(f));
}

class BlockingLane {
 public:
  explicit BlockingLane(std::size_t width) : width_(width < 1 ? 1 : width) {}
  BlockingLane(const BlockingLane&) = delete;

  // Runs `job` on the blocking pool as soon as fewer than `width` jobs of this lane run.
  void post(std::move_only_function<void()> job);

  // `spawn_blocking` through the lane, lazy in the same way.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> run(F f) {
    return detail::await_job([this](std::move_only_function<void()> job) { post(std::move(job)); }, std::move(f));
  }

 private:
  // Runs `job`, then the waiting jobs one after the other, on one pool thread, until none waits.
  void drain(std::move_only_function<void()> job);

  const std::size_t width_;
  std::mutex lock_;
  std::size_t running_ = 0;  // pool threads draining this lane
  std::deque<std::move_only_function<void()>> waiting_;
};

}  // namespace tarn
