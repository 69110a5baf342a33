// The asynchronous runtime: one io_context run by one thread per hardware thread (or TARN_WORKER_THREADS),
// spawned tasks with handles, and the blocking pool beside it. Process-wide; created by `Runtime::start`
// on the main thread and never torn down while tasks run.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "util/runtime/reply.hpp"

namespace tarn {

// Why a task did not complete: it was aborted, or it ended with an exception.
struct JoinError {
  enum class Kind { Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::uint64_t task_id = 0;
  std::string message;  // Failed: what the exception said
  std::string text() const;
  std::string debug() const;
};

// Handle of a spawned task: `is_finished` is read atomically from any thread; `join` awaits the result.
template <class T>
class TaskHandle {
 public:
  using Result = std::expected<std::conditional_t<std::is_void_v<T>, std::monostate, T>, JoinError>;

  bool is_finished() const { return state_->finished.load(std::memory_order_acquire); }
  std::uint64_t id() const { return state_->id; }
  boost::asio::awaitable<Result> join() {
    auto result = co_await receiver_->async_wait();
    if (!result) co_return std::unexpected(JoinError{JoinError::Kind::Cancelled, state_->id, {}});
    co_return std::move(*result);
  }
  // Blocks the calling thread (not a runtime thread) until the task ends.
  Result wait() {
    auto result = receiver_->wait();
    if (!result) return std::unexpected(JoinError{JoinError::Kind::Cancelled, state_->id, {}});
    return std::move(*result);
  }

  struct State {
    std::uint64_t id = 0;
    std::atomic<bool> finished{false};
  };
  TaskHandle(std::shared_ptr<State> state, std::shared_ptr<ReplyReceiver<Result>> receiver)
      : state_(std::move(state)), receiver_(std::move(receiver)) {}

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<ReplyReceiver<Result>> receiver_;
};

std::uint64_t next_task_id();
std::string exception_text(const std::exception_ptr& error);

// Spawns `task` on `executor`; an exception escaping it becomes the handle's JoinError.
template <class T>
TaskHandle<T> spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
  using Handle = TaskHandle<T>;
  auto state = std::make_shared<typename Handle::State>();
  state->id = next_task_id();
  auto [sender, receiver] = make_reply<typename Handle::Result>();
  auto shared_sender = std::make_shared<ReplySender<typename Handle::Result>>(std::move(sender));
  auto complete = [state, shared_sender](std::exception_ptr error, auto... value) {
    typename Handle::Result result;
    if (error) {
      result = std::unexpected(JoinError{JoinError::Kind::Failed, state->id, exception_text(error)});
    } else if constexpr (sizeof...(value) == 1) {
      result.emplace(std::move(value)...);
    } else {
      result.emplace();
    }
    state->finished.store(true, std::memory_order_release);
    shared_sender->send(std::move(result));
  };
  boost::asio::co_spawn(executor, std::move(task), std::move(complete));
  return Handle(state, std::make_shared<ReplyReceiver<typename Handle::Result>>(std::move(receiver)));
}

class Runtime {
 public:
  // Threads from TARN_WORKER_THREADS when set to a positive number, else one per hardware thread.
  static std::size_t configured_threads();

  explicit Runtime(std::size_t threads = configured_threads());
  ~Runtime();
  Runtime(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `main` on the runtime and blocks the calling thread until it returns.
  template <class T>
  T block_on(boost::asio::awaitable<T> main) {
    return boost::asio::co_spawn(io_, std::move(main), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tarn
