#include "tarn_web/web/admin/rsrc/crawler.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/func/crawl.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/misc/fatal.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::rsrc::site";

std::atomic<std::int64_t> pending_min_wait_ms{60000};

std::mutex executor_lock;
std::optional<boost::asio::any_io_executor> crawler_executor;

boost::asio::any_io_executor executor() {
  std::lock_guard guard(executor_lock);
  if (!crawler_executor) fatal("A crawler task was spawned before the crawler executor was set");
  return *crawler_executor;
}

std::string_view kind_name(CrawlerKind kind) { return kind == CrawlerKind::List ? "List" : "Detail"; }

// The run's report of the channel codes a page's records bring, made before their stores on the run's
// blocking-pool thread: the public pages show only the play lists of channels in the setting.
lib::ReportCodes codes_reporter(const lib::Site& site) {
  return [site = lib::clone_site(site)](const lib::ChannelCodes& codes) -> lib::LibResult<void> {
    auto [reply, receiver] = make_reply<SettingResult>();
    auto sent =
        web_db().send(WebMsg::Setting{SettingMsg::AddChannelCodes{lib::clone_site(site), codes, std::move(reply)}});
    if (!sent) {
      AppError unsent(AppError::SendWeb{std::make_shared<WebMsg>(std::move(sent.error()))});
      return std::unexpected(lib::LibError::Msg{unsent.text()});
    }
    auto added = receiver.wait();
    if (!added) return std::unexpected(lib::LibError::Recv{});
    if (!*added) return std::unexpected(lib::LibError::Msg{added->error().text()});
    return {};
  };
}

// The run and its report: the error of a failed run with its sources, or the channel codes of a finished one.
boost::asio::awaitable<void> run_and_report(const lib::Site& site, std::vector<lib::QueryPair> query,
                                            const std::string& title, CancellationToken token, CrawlerKind kind) {
  lib::CrawlJob job{lib::clone_site(site), lib::rsrc_db(),      lib::vod_db(), std::move(token), kind,
                    std::move(query),      codes_reporter(site)};
  auto run = lib::crawl_site(std::move(job));
  lib::LibResult<lib::ChannelCodes> result = co_await std::move(run);

  if (!result) {
    TARN_WARN(target, "{}", result.error().text());
    for (const auto& source : result.error().causes()) TARN_WARN(target, "  Source: {}", source);
  } else {
    auto request = request_setting([&](SettingReply reply) {
      return SettingMsg::AddChannelCodes{lib::clone_site(site), std::move(*result), std::move(reply)};
    });
    SettingResult added = co_await std::move(request);
    if (!added) TARN_WARN(target, "{}", added.error().text());
    TARN_DEBUG(target, "{} crawler `{}` is finished", kind_name(kind), log::excerpt(title));
  }
}

// An exception out of the run (memory exhausted, say) is logged as the error of a failed run, and the next
// run is armed whatever happened.
boost::asio::awaitable<void> crawler_task(lib::Site site, std::vector<lib::QueryPair> query, std::string title,
                                          CancellationToken token, CrawlerKind kind) {
  std::optional<std::string> thrown;
  try {
    auto run = run_and_report(site, std::move(query), title, std::move(token), kind);
    co_await std::move(run);
  } catch (...) {
    thrown = exception_text(std::current_exception());
  }
  if (thrown) TARN_WARN(target, "{}", lib::LibError(lib::LibError::FailedToCrawl{std::move(*thrown)}).text());
  schedule_crawler(site, kind);
}

// Reloads the site on the blocking pool: the round trip must not hold a runtime thread.
boost::asio::awaitable<AppResult<lib::Site>> reload_site(RecordId id) {
  auto load = [id] {
    return lib::request_site([&](lib::SiteReply reply) { return lib::RsrcMsg::Get{id, std::move(reply)}; });
  };
  auto pending = blocking_task(load);
  co_return co_await std::move(pending);
}

// When a pending task armed now with `sleep_for` wakes.
WaitClock::time_point pending_deadline(std::int64_t sleep_for) {
  auto min_wait = std::chrono::milliseconds(pending_min_wait_ms.load(std::memory_order_relaxed));
  return deadline_after(pending_wait(sleep_for, min_wait));
}

boost::asio::awaitable<void> pending_crawler_task(RecordId id, std::string title, CancellationToken token,
                                                  CrawlerKind kind, std::int64_t sleep_for,
                                                  WaitClock::time_point wakes_at) {
  for (;;) {
    bool cancelled = co_await sleep_until_or_cancel(wakes_at, token);
    if (cancelled) break;
    auto reload = reload_site(id);
    AppResult<lib::Site> site = co_await std::move(reload);
    if (!site) {
      TARN_WARN(target, "{}", site.error().text());
      co_return;
    }
    // Removed while the site was reloading: starting now would undo the removal.
    if (token.is_cancelled()) break;
    TARN_TRACE(target, "{} crawler `{}` is started by pending", kind_name(kind), log::excerpt(site->title));
    start_crawler(std::move(*site), kind);
    // Still here when a run of the site was in progress: another pause, then another try.
    wakes_at = pending_deadline(sleep_for);
  }
  TARN_TRACE(target, "{} pending task of `{}` is cancelled", kind_name(kind), log::excerpt(title));
}

// Cancels and forgets the site's pending task; the caller holds the registry's write lock.
void cancel_pending(PendingRegistry& pending, const lib::Site& site, CrawlerKind kind) {
  auto found = pending.map.find(site.id);
  if (found == pending.map.end()) return;
  found->second.token.cancel();
  TARN_TRACE(target, "{} pending task of site `{}` is removed", kind_name(kind), log::excerpt(site.title));
  pending.map.erase(found);
}

}  // namespace

RunningRegistry& running_crawlers(CrawlerKind kind) {
  static auto* list = new RunningRegistry;
  static auto* detail = new RunningRegistry;
  return kind == CrawlerKind::List ? *list : *detail;
}

PendingRegistry& pending_crawlers(CrawlerKind kind) {
  static auto* list = new PendingRegistry;
  static auto* detail = new PendingRegistry;
  return kind == CrawlerKind::List ? *list : *detail;
}

void use_crawler_executor(boost::asio::any_io_executor executor) {
  std::lock_guard guard(executor_lock);
  crawler_executor = std::move(executor);
}

void set_pending_min_wait(std::chrono::milliseconds wait) {
  pending_min_wait_ms.store(wait.count(), std::memory_order_relaxed);
}

std::vector<lib::QueryPair> time_frame_query(std::int64_t time_frame) {
  auto hours = static_cast<std::uint32_t>(static_cast<std::uint64_t>(time_frame / 3600000));
  if (hours == 0) return {};
  return {{"h", std::to_string(hours)}};
}

std::chrono::milliseconds pending_wait(std::int64_t sleep_for, std::chrono::milliseconds min_wait) {
  return std::max(std::chrono::milliseconds(sleep_for), min_wait);
}

bool is_crawler_running(RunningRegistry& registry, const lib::Site& site) {
  std::shared_lock guard(registry.lock);
  auto found = registry.map.find(site.id);
  return found != registry.map.end() && !found->second.handle.is_finished();
}

std::optional<WaitClock::time_point> pending_crawler_wakes_at(const lib::Site& site, CrawlerKind kind) {
  PendingRegistry& pending = pending_crawlers(kind);
  std::shared_lock guard(pending.lock);
  auto found = pending.map.find(site.id);
  if (found == pending.map.end()) return std::nullopt;
  return found->second.wakes_at;
}

void start_crawler(lib::Site site, CrawlerKind kind) {
  RunningRegistry& running = running_crawlers(kind);
  if (is_crawler_running(running, site)) return;
  CancellationToken token;
  remove_pending_crawler(site, kind);
  auto query = time_frame_query(site.meta.crawling.block(kind).setting.time_frame);

  std::unique_lock guard(running.lock);
  auto found = running.map.find(site.id);
  // Another start won the race since the check above.
  if (found != running.map.end() && !found->second.handle.is_finished()) return;
  TARN_DEBUG(target, "{} crawler `{}` is running", kind_name(kind), log::excerpt(site.title));
  RecordId id = site.id;
  std::string title = site.title;
  auto handle = spawn(executor(), crawler_task(std::move(site), std::move(query), std::move(title), token, kind));
  running.map.insert_or_assign(id, RunningCrawler{std::move(token), std::move(handle)});
}

void stop_crawler(const lib::Site& site, CrawlerKind kind) {
  RunningRegistry& running = running_crawlers(kind);
  std::unique_lock guard(running.lock);
  auto found = running.map.find(site.id);
  if (found == running.map.end()) return;
  found->second.token.cancel();
  TARN_DEBUG(target, "{} crawler `{}` is stopping", kind_name(kind), log::excerpt(site.title));
  running.map.erase(found);
}

void schedule_crawler(const lib::Site& site, CrawlerKind kind) {
  // The old task is removed and the new one spawned and recorded under one hold of the lock: two calls at
  // once (a pause edited as a run ends) must not leave a task whose token no one can reach.
  PendingRegistry& pending = pending_crawlers(kind);
  std::unique_lock guard(pending.lock);
  cancel_pending(pending, site, kind);
  std::int64_t sleep_for = site.meta.crawling.block(kind).setting.sleep_for;
  if (sleep_for == 0) return;
  CancellationToken token;
  auto minutes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sleep_for / 60000));
  TARN_TRACE(target, "{} crawler `{}` will start in {} minute{}", kind_name(kind), log::excerpt(site.title), minutes,
             minutes == 1 ? "" : "s");
  WaitClock::time_point wakes_at = pending_deadline(sleep_for);
  auto handle = spawn(executor(), pending_crawler_task(site.id, site.title, token, kind, sleep_for, wakes_at));
  pending.map.insert_or_assign(site.id, PendingCrawler{std::move(token), wakes_at, std::move(handle)});
}

void schedule_crawlers(const lib::Site& site) {
  schedule_crawler(site, CrawlerKind::Detail);
  schedule_crawler(site, CrawlerKind::List);
}

void remove_pending_crawler(const lib::Site& site, CrawlerKind kind) {
  PendingRegistry& pending = pending_crawlers(kind);
  std::unique_lock guard(pending.lock);
  cancel_pending(pending, site, kind);
}

void remove_pending_crawlers(const lib::Site& site) {
  remove_pending_crawler(site, CrawlerKind::Detail);
  remove_pending_crawler(site, CrawlerKind::List);
}

}  // namespace tarn::web
