// The pool for blocking work (database round trips from page handlers, file reads): threads are made on
// demand, up to a cap, and end after a while idle, so a burst of blocking tasks never starves the runtime.
// `spawn_blocking` may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace tarn {

// Runs `job` on a thread of the blocking pool.
void post_blocking(std::move_only_function<void()> job);

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its executor with the result.
// An exception thrown by `f` is rethrown in the coroutine.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> spawn_blocking(F f) {
  using T = std::invoke_result_t<F>;
  using Result = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Result> result;
  std::exception_ptr error;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        post_blocking([&, h = std::move(handler)]() mutable {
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

}  // namespace tarn
