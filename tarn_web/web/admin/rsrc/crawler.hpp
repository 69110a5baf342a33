// The crawler registries and scheduler: per resource site and crawler kind at most one running crawler task
// and at most one pending task (one that waits for the site's pause and then starts the next run), the four
// process-wide registries that record them, and the operations that start, stop and arm them.
//
// Thread contract: every operation may be called from any thread (runtime threads, blocking tasks, the main
// routine) once `use_crawler_executor` has named the runtime the tasks run on. Each registry has its own
// readers-writer lock; no operation holds two of them at once, and none makes a database round trip while
// holding one. No operation reports a failure to its caller: what fails is logged.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "tarn_lib/catalogue/crawler_kind.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/func/collection.hpp"
#include "util/misc/record_id.hpp"
#include "util/runtime/cancel.hpp"
#include "util/runtime/deadline.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web {

using lib::CrawlerKind;

// One entry of a running registry: the run's token (the run holds another handle to the same token) and
// the handle of its task, which tells whether the task has completed.
struct RunningCrawler {
  CancellationToken token;
  TaskHandle<void> handle;
};

// One entry of a pending registry: the task's token, the deadline its first wait is armed with, however
// long the pause (at most the clock's largest time), and the handle of the task, which tells when it ended.
struct PendingCrawler {
  CancellationToken token;
  WaitClock::time_point wakes_at;
  TaskHandle<void> handle;
};

template <class Entry>
struct CrawlerRegistry {
  std::shared_mutex lock;
  std::unordered_map<RecordId, Entry> map;
};
using RunningRegistry = CrawlerRegistry<RunningCrawler>;
using PendingRegistry = CrawlerRegistry<PendingCrawler>;

// The running and the pending registry of each kind, created on first use.
RunningRegistry& running_crawlers(CrawlerKind kind);
PendingRegistry& pending_crawlers(CrawlerKind kind);

// The runtime every crawler task and pending task is spawned on; set once at start-up, before any
// operation below that spawns.
void use_crawler_executor(boost::asio::any_io_executor executor);

// The least wait of a pending task. The real value is fixed; tests shorten it.
void set_pending_min_wait(std::chrono::milliseconds wait);

// True when the registry holds an entry for the site whose task has not completed.
bool is_crawler_running(RunningRegistry& registry, const lib::Site& site);
// When the site's pending task of the kind wakes; none while it has none.
std::optional<WaitClock::time_point> pending_crawler_wakes_at(const lib::Site& site, CrawlerKind kind);

// Starts a run unless one of the site and kind is running; removes the kind's pending task.
void start_crawler(lib::Site site, CrawlerKind kind);
// Cancels the running crawler's token and forgets it at once; the run ends at its next wait and re-arms.
void stop_crawler(const lib::Site& site, CrawlerKind kind);
// Replaces the kind's pending task with a new one waiting for the site's pause; a pause of 0 arms nothing.
void schedule_crawler(const lib::Site& site, CrawlerKind kind);
// The detail kind, then the list kind.
void schedule_crawlers(const lib::Site& site);
void remove_pending_crawler(const lib::Site& site, CrawlerKind kind);
void remove_pending_crawlers(const lib::Site& site);

// The extra pairs of every page request of a run: ("h", whole hours of `time_frame`) or nothing.
std::vector<lib::QueryPair> time_frame_query(std::int64_t time_frame);

// How long a pending task armed with `sleep_for` waits: at least `min_wait`.
std::chrono::milliseconds pending_wait(std::int64_t sleep_for,
                                       std::chrono::milliseconds min_wait = std::chrono::milliseconds(60000));

}  // namespace tarn::web
