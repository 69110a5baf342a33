/*
 * Implements the sharded regex cache: a pattern hashes to one of eight shards, get tries a shared
 * read first and only on a miss compiles with RE2 and inserts under the shard's write lock, and
 * sweep drops expired entries from every shard once its next-sweep time has passed. cached_regex
 * and sweep_regex_cache share one process-wide cache on now_millis.
 */
#include "util/misc/regex_cache.hpp"

#include <mutex>

#include "util/misc/time.hpp"

namespace tarn {

RegexCache::RegexCache(std::function<std::int64_t()> clock) : clock_(std::move(clock)) {}

RegexCache::Shard& RegexCache::shard_of(std::string_view pattern) {
  return shards_[std::hash<std::string_view>{}(pattern) % shards_.size()];
}

std::expected<Regex, RegexError> RegexCache::get(std::string_view pattern) {
  Shard& shard = shard_of(pattern);
  {
    std::shared_lock read(shard.lock);
    // The map's keys are std::string, so the pattern is copied to look it up.
    if (auto it = shard.entries.find(std::string(pattern)); it != shard.entries.end()) return it->second.regex;
  }
  // Compiled outside any lock, so two threads missing on one pattern may both compile;
  // insert_or_assign keeps the later entry with its newer expiry.
  auto regex = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
  // Failed patterns are not stored; each later call compiles and fails again.
  if (!regex->ok()) return std::unexpected(RegexError{regex->error()});
  std::int64_t expiry = clock_() + ttl_ms;
  std::unique_lock write(shard.lock);
  shard.entries.insert_or_assign(std::string(pattern), Entry{regex, expiry});
  return regex;
}

void RegexCache::sweep() {
  std::int64_t now = clock_();
  {
    std::shared_lock read(next_sweep_lock_);
    // next_sweep_ starts at 0, so the first call sweeps whenever the clock reads above 0.
    if (next_sweep_ >= now) return;
  }
  for (Shard& shard : shards_) {
    std::unique_lock write(shard.lock);
    // An entry is gone from its expiry millisecond on, since equality counts as expired.
    std::erase_if(shard.entries, [now](const auto& kv) { return kv.second.expiry <= now; });
  }
  std::unique_lock write(next_sweep_lock_);
  // The clock is read again so that the interval counts from the end of the sweep.
  next_sweep_ = clock_() + sweep_interval_ms;
}

std::size_t RegexCache::size() const {
  std::size_t n = 0;
  // Shards are locked one at a time, so with concurrent inserts the total is no single snapshot.
  for (const Shard& shard : shards_) {
    std::shared_lock read(shard.lock);
    n += shard.entries.size();
  }
  return n;
}

namespace {
RegexCache& global_cache() {
  // Built on first use, thread-safely, and kept for the life of the process.
  static RegexCache cache(now_millis);
  return cache;
}
}  // namespace

std::expected<Regex, RegexError> cached_regex(std::string_view pattern) { return global_cache().get(pattern); }
void sweep_regex_cache() { global_cache().sweep(); }

}  // namespace tarn
