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
  co_await sleep_until_or_cancel(WaitClock::time_point::max(), *this);
}

asio::awaitable<bool> sleep_or_cancel(std::chrono::milliseconds duration, const CancellationToken& token) {
  return sleep_until_or_cancel(deadline_after(duration), token);
}

asio::awaitable<bool> sleep_until_or_cancel(WaitClock::time_point deadline, const CancellationToken& token) {
  if (token.is_cancelled()) co_return true;
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
  // The timer and the token race to resume the coroutine; whichever comes first takes `resume`, so the
  // coroutine is resumed exactly once whatever thread the token fires on. The lock is held while both are
  // armed: nothing resumes (and so nothing can end the frame) before the initiation is done. It is recursive
  // because a token that has already fired runs its callback at once, inside the initiation.
  struct Race {
    std::recursive_mutex lock;
    std::move_only_function<void()> resume;
    std::uint64_t callback_id = 0;
    void finish() {
      std::move_only_function<void()> take;
      {
        std::lock_guard guard(lock);
        take = std::move(resume);
        resume = nullptr;
      }
      if (take) take();
    }
  };
  auto race = std::make_shared<Race>();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      // Plain pointers only: g++ 12 may destroy a temporary of a co_await expression twice, which must not
      // touch a reference count. The frame keeps `race` and `timer` alive during the initiation.
      [shared = &race, timer = timer.get(), &token](auto handler) {
        std::shared_ptr<Race> keep = *shared;
        Race* race = keep.get();
        std::lock_guard guard(race->lock);
        race->resume = [h = std::move(handler)]() mutable {
          auto handler_executor = asio::get_associated_executor(h);
          asio::post(handler_executor, std::move(h));
        };
        timer->async_wait([keep](boost::system::error_code) { keep->finish(); });
        race->callback_id = token.on_cancel([keep] { keep->finish(); });
      },
      asio::use_awaitable);
  std::uint64_t id;
  {
    std::lock_guard guard(race->lock);
    id = race->callback_id;
  }
  token.remove_callback(id);
  timer->cancel();
  co_return token.is_cancelled();
}

}  // namespace tarn
