// A published value read by many threads while it is published again: every read is a value that was
// published, never an older one than the reader has seen, and the newest once the publisher is done.
#include "util/runtime/published.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarn {
namespace {

TEST(Published, ReadersSeeEveryPublicationInOrderAndTheLastAtTheEnd) {
  static Published<int, struct CountTag> published;
  EXPECT_EQ(published.read(), nullptr);
  constexpr int last = 20000;
  std::atomic<bool> done = false;
  std::vector<std::string> failures(6);
  std::vector<std::thread> readers;
  for (std::size_t r = 0; r < failures.size(); ++r) {
    readers.emplace_back([&, r] {
      int seen = 0;
      for (;;) {
        bool finished = done.load(std::memory_order_acquire);
        auto value = published.read();
        int now = value ? *value : 0;
        if (now < seen) failures[r] = "went back from " + std::to_string(seen) + " to " + std::to_string(now);
        seen = now;
        if (finished) break;
      }
      if (seen != last) failures[r] += " ended on " + std::to_string(seen);
    });
  }
  for (int i = 1; i <= last; ++i) published.publish(std::make_shared<const int>(i));
  done.store(true, std::memory_order_release);
  for (auto& reader : readers) reader.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  // Null may be published, and a value read is kept while its holder keeps it.
  auto held = published.read();
  published.publish(nullptr);
  EXPECT_EQ(published.read(), nullptr);
  EXPECT_EQ(*held, last);
}

}  // namespace
}  // namespace tarn
