// One-shot reply channel carried inside a request. The worker sends exactly one reply; the requester
// either blocks on it (plain threads, blocking tasks) or awaits it from a coroutine without holding a
// runtime thread. Every sending end dropped unsent, or a receiver gone, closes the channel.
// The sender and the receiver may live on different threads; each end is used by one thread at a time.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "util/runtime/deadline.hpp"

namespace tarn {

namespace detail {
template <class T>
struct ReplyState {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<T> value;
  bool closed = false;  // a value was sent, or every sending end is gone
  int senders = 1;      // sending ends not yet sent from nor dropped
  bool receiver_alive = true;
  std::move_only_function<void()> waiter;  // an awaiting coroutine's resumption

  void finish(std::unique_lock<std::mutex>& guard) {
    closed = true;
    auto wake = std::move(waiter);
    waiter = nullptr;
    guard.unlock();
    ready.notify_all();
    if (wake) wake();
  }
};
}  // namespace detail

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ReplySender() { close(); }

  // False when the requester has stopped waiting, or another end has answered; the reply is then dropped.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::unique_lock guard(state->lock);
    --state->senders;
    if (!state->receiver_alive || state->closed) return false;
    state->value.emplace(std::move(value));
    state->finish(guard);
    return true;
  }

  // A second sending end of the same reply: the first end to send answers, and the channel closes unanswered
  // only when every end is gone unsent. The database worker keeps one while a handler runs, so that it can
  // answer for a handler that threw, whatever the handler did with its own end. An end that has sent gives
  // an empty one.
  ReplySender another_end() const {
    if (!state_) return ReplySender(nullptr);
    std::lock_guard guard(state_->lock);
    ++state_->senders;
    return ReplySender(state_);
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::unique_lock guard(state->lock);
    if (--state->senders == 0 && !state->closed) state->finish(guard);
  }
  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ~ReplyReceiver() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->receiver_alive = false;
  }

  // Blocks the calling thread; nothing when the sender went away without replying.
  std::optional<T> wait() {
    std::unique_lock guard(state_->lock);
    state_->ready.wait(guard, [&] { return state_->closed; });
    return std::move(state_->value);
  }

  // As `wait`, giving up after `timeout`: nothing also when the time ran out.
  template <class Rep, class Period>
  std::optional<T> wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock guard(state_->lock);
    if (!state_->ready.wait_until(guard, deadline_after(timeout), [&] { return state_->closed; })) return std::nullopt;
    return std::move(state_->value);
  }

  // Suspends the coroutine until the reply (or the close) arrives; it resumes on its own executor.
  boost::asio::awaitable<std::optional<T>> async_wait() {
    auto state = state_;
    // The initiation captures a plain pointer (the frame's `state` keeps it alive): g++ 12 may destroy a
    // temporary of a co_await expression twice, which must not touch a reference count.
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [state = state.get()](auto handler) {
          auto resume = [h = std::move(handler)]() mutable {
            auto executor = boost::asio::get_associated_executor(h);
            boost::asio::post(executor, std::move(h));
          };
          std::unique_lock guard(state->lock);
          if (state->closed) {
            guard.unlock();
            resume();
            return;
          }
          state->waiter = std::move(resume);
        },
        boost::asio::use_awaitable);
    std::lock_guard guard(state->lock);
    co_return std::move(state->value);
  }

 private:
  std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
  auto state = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace tarn
