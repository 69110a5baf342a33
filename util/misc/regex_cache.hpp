// A process-wide cache of compiled regular expressions (RE2). An entry expires 180000 ms after it was
// compiled; a hit neither reads nor extends the expiry; expired entries are swept at most once per 60000 ms.
// Shared by all threads: lookups take a shard's read lock, inserts and sweeps a shard's write lock.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarn {

// A compiled expression; copies share the compiled program.
using Regex = std::shared_ptr<const re2::RE2>;

struct RegexError {
  std::string message;  // the engine's compile error
};

class RegexCache {
 public:
  static constexpr std::int64_t ttl_ms = 180000;
  static constexpr std::int64_t sweep_interval_ms = 60000;

  // The clock is injectable so that expiry can be tested without waiting.
  explicit RegexCache(std::function<std::int64_t()> clock);

  std::expected<Regex, RegexError> get(std::string_view pattern);
  void sweep();
  std::size_t size() const;

 private:
  struct Entry {
    Regex regex;
    std::int64_t expiry;
  };
  struct Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, Entry> entries;
  };
  Shard& shard_of(std::string_view pattern);

  std::function<std::int64_t()> clock_;
  std::array<Shard, 8> shards_;
  mutable std::shared_mutex next_sweep_lock_;
  std::int64_t next_sweep_ = 0;
};

// The process-wide cache on the wall clock.
std::expected<Regex, RegexError> cached_regex(std::string_view pattern);
void sweep_regex_cache();

}  // namespace tarn
