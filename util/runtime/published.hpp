// Published<T, Tag>: a value that one side publishes now and then (a database worker, after the writes it
// answers) and that many threads read on every request. The last published value is shared, never changed;
// a reader gets it without a lock in the common case (only the value's reference count is touched): each
// thread keeps its own copy of the pointer and takes the lock only when the publication's version has moved
// since it last looked.
//
// `Tag` tells publications apart (each has a thread-local copy of its own): one process-wide object per tag
// is meant; a second object of the same tag is still read right, its readers only refresh their copy more.
// `publish` and `read` are safe from any thread at any time; a value read stays valid while the reader holds
// it, and a thread's copy keeps the value it last read alive until the thread reads again or ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace tarn {

template <class T, class Tag>
class Published {
 public:
  // The value last published; null before the first publication, or after null was published.
  std::shared_ptr<const T> read() const {
    thread_local Seen seen;
    std::uint64_t now = version_.load(std::memory_order_acquire);
    if (seen.owner != this || seen.version != now) {
      std::lock_guard guard(lock_);
      seen.owner = this;
      seen.value = value_;
      seen.version = version_.load(std::memory_order_relaxed);
    }
    return seen.value;
  }

  void publish(std::shared_ptr<const T> value) {
    std::shared_ptr<const T> old;
    {
      std::lock_guard guard(lock_);
      old = std::exchange(value_, std::move(value));
      version_.store(version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // `old` goes here, outside the lock, unless a reader's copy keeps it.
  }

 private:
  struct Seen {
    const Published* owner = nullptr;
    std::uint64_t version = 0;
    std::shared_ptr<const T> value;
  };

  mutable std::mutex lock_;
  std::shared_ptr<const T> value_;  // guarded by `lock_`
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace tarn
