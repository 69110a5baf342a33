// `blocking_task`: how a page hands a blocking round trip (the resource and video workers, a render) to the
// blocking pool and awaits it without holding a runtime thread. The job's own failure comes back as an
// AppError (a LibError as AppError::TarnLib); a job that ends with an exception did not complete and is
// AppError::Task. Like `spawn_blocking`'s, the task is lazy: the job starts when the task is awaited.
//
// Thread contract: the job runs on a blocking-pool thread and must not touch the awaiting coroutine's state;
// give it what it needs by value. The coroutine resumes on its own executor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "tarn_web/func/error.hpp"
#include "util/runtime/blocking_pool.hpp"

namespace tarn::web {

namespace detail {
template <class R>
struct BlockingValue;
template <class T, class E>
struct BlockingValue<std::expected<T, E>> {
  using type = T;
};
}  // namespace detail

// `job` returns a LibResult<T> or an AppResult<T>; the awaited result is AppResult<T>.
template <class Job, class T = typename detail::BlockingValue<std::invoke_result_t<Job&>>::type>
boost::asio::awaitable<AppResult<T>> blocking_task(Job job) {
  using JobResult = std::invoke_result_t<Job&>;
  std::optional<JobResult> done;
  std::optional<AppError> failed;
  try {
    auto pending = spawn_blocking(std::move(job));
    done.emplace(co_await std::move(pending));
  } catch (...) {
    failed.emplace(JoinError{JoinError::Kind::Failed, 0, exception_text(std::current_exception())});
  }
  if (failed) co_return std::unexpected(std::move(*failed));
  if (!*done) co_return std::unexpected(AppError(std::move(done->error())));
  if constexpr (std::is_void_v<T>) {
    co_return AppResult<void>{};
  } else {
    co_return std::move(**done);
  }
}

}  // namespace tarn::web
