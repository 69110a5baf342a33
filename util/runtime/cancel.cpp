#include "util/runtime/cancel.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>


namespace tarn {

namespace asio = boost::asio;

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::map<std::uint64_t, std::move_only_function<void()>> callbacks;
  {
    std::lock_guard guard(state_->lock);
    if (state_->cancelled) return;
    state_->cancelled = true;
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, callback] : callbacks) callback();
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard guard(state_->lock);
  return state_->cancelled;
}

std::uint64_t CancellationToken::on_cancel(std::move_only_function<void()> callback) const {
  {
    std::lock_guard guard(state_->lock);
    if (!state_->cancelled) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return id;
    }
  }
  callback();
  return 0;
}

void CancellationToken::remove_callback(std::uint64_t id) const {
  std::lock_guard guard(state_->lock);
  state_->callbacks.erase(id);
}

asio::awaitable<void> CancellationToken::cancelled() const {
  // Not `while (!co_await …)`: g++ 12 miscompiles a co_await in a loop condition.
  for (;;) {
    bool fired = co_await sleep_or_cancel(std::chrono::hours(24), *this);
    if (fired) co_return;
  }
}

asio::awaitable<bool> sleep_or_cancel(std::chrono::milliseconds duration, const CancellationToken& token) {
  if (token.is_cancelled()) co_return true;
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, duration);
  // The timer and the token race to resume the coroutine; whichever comes first takes `resume`, so the
  // coroutine is resumed exactly once whatever thread the token fires on.
  struct Race {
    std::mutex lock;
    std::move_only_function<void()> resume;
  };
  auto race = std::make_shared<Race>();
  std::uint64_t id = 0;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        race->resume = [h = std::move(handler)]() mutable {
          auto handler_executor = asio::get_associated_executor(h);
          asio::post(handler_executor, std::move(h));
        };
        auto finish = [race] {
          std::move_only_function<void()> resume;
          {
            std::lock_guard guard(race->lock);
            resume = std::move(race->resume);
            race->resume = nullptr;
          }
          if (resume) resume();
        };
        timer->async_wait([finish, timer](boost::system::error_code) { finish(); });
        id = token.on_cancel(finish);
      },
      asio::use_awaitable);
  token.remove_callback(id);
  timer->cancel();
  co_return token.is_cancelled();
}

}  // namespace tarn
