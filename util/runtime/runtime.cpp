/*
 * Supplies JoinError's text forms, a process-wide task id counter, exception-to-text conversion
 * for failed tasks, and the worker threads. Each thread runs the shared io_context, which the work
 * guard keeps from returning while idle; the destructor drops the guard, stops the context and
 * joins every thread.
 */
#include "util/runtime/runtime.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace tarn {

std::string JoinError::text() const {
  if (kind == Kind::Cancelled) return fmt::format("task {} was cancelled", task_id);
  return fmt::format("task {} panicked with message {:?}", task_id, message);
}

std::string JoinError::debug() const {
  return kind == Kind::Cancelled ? fmt::format("JoinError::Cancelled({})", task_id)
                                 : fmt::format("JoinError::Panic({}, {:?})", task_id, message);
}

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order suffices because ids only need to be unique; starting at 1 leaves 0, JoinError's
  // default, unused.
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::size_t Runtime::configured_threads() {
  if (const char* value = std::getenv("TARN_WORKER_THREADS")) {
    char* end = nullptr;
    unsigned long n = std::strtoul(value, &end, 10);
    // Only a whole decimal from 1 to 1024 counts, so "zero", "3x" or "0" fall through to the
    // hardware count.
    if (end != value && *end == '\0' && n > 0 && n <= 1024) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

Runtime::Runtime(std::size_t threads) : work_(boost::asio::make_work_guard(io_)) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace tarn
