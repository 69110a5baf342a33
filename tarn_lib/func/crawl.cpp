#include "tarn_lib/func/crawl.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/func/http_client.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/misc/record_id.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/blocking_pool.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {
namespace {

constexpr std::string_view target = "tarn_lib::func::crawl";

// The retry warning names the real unit whatever the pacing in force.
constexpr std::uint64_t retry_unit_seconds = 20;
constexpr std::uint64_t max_retries = 2;

std::atomic<std::int64_t> min_pause_ms{1000};
std::atomic<std::int64_t> retry_unit_ms{20000};

void at_page_step(const CrawlJob& job, PageStep step) { page_step_seam()(job.site, job.kind, step); }

// What the run has gathered so far; the counters are never set back between pages.
struct RunState {
  std::set<std::string> codes;
  std::set<std::string> reported;  // through the job's `report_codes`, before the stores that bring them
  std::int32_t crawled = 0;
  std::int32_t updated = 0;
  std::int32_t skipped = 0;
};

// How one pass of the page loop ended.
struct PassOutcome {
  enum class Kind { Next, Finished, FetchFailed, Failed };
  Kind kind = Kind::Finished;
  std::optional<LibError> error;
};

// Notes a stored item: its count, the channel codes of this site's play sources in its record, its line.
void note_stored(const CrawlJob& job, const Crawled& item, const Detail& stored, RunState& state) {
  ++state.updated;
  auto source = stored.data.source.find(job.site.id.text());
  if (source != stored.data.source.end())
    for (const auto& entry : source->second.urls) state.codes.insert(entry.first);
  TARN_TRACE(target, "Crawled {}: {}", log::excerpt(job.site.title), log::excerpt(item.title));
}

PassOutcome failed(LibError error) { return {PassOutcome::Kind::Failed, std::move(error)}; }

// Reports the codes of the site's play lists in the prepared records that the run has not reported yet.
LibResult<void> report_new_codes(const CrawlJob& job, const std::vector<PreparedStore>& prepared, RunState& state) {
  if (!job.report_codes) return {};
  const std::string key = job.site.id.text();
  std::set<std::string> fresh;
  for (const PreparedStore& item : prepared) {
    auto source = item.converted.detail.data.source.find(key);
    if (source == item.converted.detail.data.source.end()) continue;
    for (const auto& entry : source->second.urls)
      if (!state.reported.contains(entry.first)) fresh.insert(entry.first);
  }
  if (fresh.empty()) return {};
  if (auto reported = job.report_codes(ChannelCodes(fresh.begin(), fresh.end())); !reported) return reported;
  state.reported.merge(fresh);
  return {};
}

// A page that ends at a failure still clears the marks of the items it stored, so that the next run, which
// reads the page again, finds them unchanged. Should that fail too, they are only stored once more.
PassOutcome failed_after_stores(const CrawlJob& job, StoredItems stored, LibError error) {
  if (!stored.items.empty()) (void)mark_stored(job.rsrc, std::move(stored));
  return failed(std::move(error));
}

// One attempt at the saved page and, when it is read, the whole handling of its items and its save. Runs on
// the blocking pool: the exchange and every round trip block this thread, never a runtime thread.
PassOutcome run_pass(CrawlJob& job, CrawlerClient& client, const std::string& collection_url, RunState& state) {
  auto pairs = page_pairs(job.site, job.kind, job.query);
  auto url = page_url(collection_url, pairs);
  if (!url) return failed(std::move(url.error()));
  TARN_DEBUG(target, "Crawling {}: {}", log::excerpt(job.site.title), log::excerpt(*url));

  auto page = fetch_page(client, *url, job.site, job.kind);
  if (!page) return {PassOutcome::Kind::FetchFailed, std::move(page.error())};
  CrawlingCrawled& position = job.site.meta.crawling.block(job.kind).crawled;
  position.time = now_millis();

  if (page->items.empty()) {
    position.page = 0;
    if (auto saved = save_crawling(job.rsrc, job.kind, job.site); !saved) return failed(std::move(saved.error()));
    return {PassOutcome::Kind::Finished, std::nullopt};
  }

  // The page's upserts go to the resource worker as one request, then the stores of its new and changed
  // items to the video worker as one more, each worker running its request in one transaction, and the
  // save of the position last. Up to a failed upsert the items are then walked in order as if each had been
  // stored right after its upsert: the same counts and lines, the run ending at the first failure.
  //
  // Between the two commits an item is upserted but not stored, and the next run would find it unchanged:
  // so the upserts mark what they write with the page's own mark, and the save clears the marks of the
  // items stored. An item found marked by another page is a change, stored by whichever run reads it next.
  std::vector<IncomingItem> incoming;
  incoming.reserve(page->items.size());
  for (auto& item : page->items) incoming.push_back(incoming_item(std::move(item)));
  StoredItems stored_items{new_record_id_text(), {}};
  at_page_step(job, PageStep::Upserts);
  std::vector<LibResult<Upserted>> upserts = upsert_page(job.rsrc, std::move(incoming), stored_items.mark);
  std::vector<Upserted> upserted;
  upserted.reserve(upserts.size());
  std::optional<LibError> upsert_failure;
  for (auto& reply : upserts) {
    if (!reply) {
      upsert_failure = std::move(reply.error());
      break;
    }
    upserted.push_back(std::move(*reply));
  }
  // Converted, normalised and written here, so that the video worker only runs SQL.
  std::vector<PreparedStore> prepared;
  for (const Upserted& item : upserted)
    if (item.changed) prepared.push_back(prepare_store(item.crawled, job.site));
  if (auto reported = report_new_codes(job, prepared, state); !reported) return failed(std::move(reported.error()));
  std::vector<LibResult<Detail>> stored;
  at_page_step(job, PageStep::Stores);
  if (!prepared.empty()) stored = store_page(job.vod, std::move(prepared), job.site);

  std::size_t next_stored = 0;
  for (std::size_t i = 0; i < upserted.size(); ++i) {
    const Crawled& item = upserted[i].crawled;
    ++state.crawled;
    if (upserted[i].changed) {
      // The results end at the first failed store, which ends the walk.
      if (next_stored == stored.size()) return failed_after_stores(job, std::move(stored_items), LibError::Recv{});
      LibResult<Detail>& result = stored[next_stored++];
      if (!result) return failed_after_stores(job, std::move(stored_items), std::move(result.error()));
      stored_items.items.push_back({item.id, item.meta.revision});
      note_stored(job, item, *result, state);
    } else {
      ++state.skipped;
      TARN_TRACE(target, "Crawled {} (skipped): {}", log::excerpt(job.site.title), log::excerpt(item.title));
    }
  }
  if (upsert_failure) return failed_after_stores(job, std::move(stored_items), std::move(*upsert_failure));

  // `position` may have been replaced by the save below, so the page numbers are read before it.
  std::uint32_t next = job.site.meta.crawling.block(job.kind).crawled.page + 1;
  bool last = page->pagecount <= next;
  if (!last) job.site.meta.crawling.block(job.kind).crawled.page = next;
  TARN_TRACE(target, "Crawled {}: page {}/{}, crawled: {}, updated: {}, skipped: {}", log::excerpt(job.site.title),
             next, page->pagecount, state.crawled, state.updated, state.skipped);
  if (last) job.site.meta.crawling.block(job.kind).crawled.page = 0;
  at_page_step(job, PageStep::Save);
  if (auto saved = save_crawling(job.rsrc, job.kind, job.site, std::move(stored_items)); !saved)
    return failed(std::move(saved.error()));
  at_page_step(job, PageStep::Saved);
  return {last ? PassOutcome::Kind::Finished : PassOutcome::Kind::Next, std::nullopt};
}

ChannelCodes codes_of(const RunState& state) { return ChannelCodes(state.codes.begin(), state.codes.end()); }

}  // namespace

void set_crawl_pacing(CrawlPacing pacing) {
  min_pause_ms.store(pacing.min_pause.count(), std::memory_order_relaxed);
  retry_unit_ms.store(pacing.retry_unit.count(), std::memory_order_relaxed);
}

PageStepSeam& page_step_seam() {
  static PageStepSeam seam;
  return seam;
}

CrawlPacing crawl_pacing() {
  return {std::chrono::milliseconds(min_pause_ms.load(std::memory_order_relaxed)),
          std::chrono::milliseconds(retry_unit_ms.load(std::memory_order_relaxed))};
}

std::string_view crawler_name(CrawlerKind kind) {
  return kind == CrawlerKind::List ? "List crawler" : "Detail crawler";
}

boost::asio::awaitable<LibResult<ChannelCodes>> crawl_site(CrawlJob job) {
  const std::string collection_url = collection_api_url(job.site.home_url);
  auto built = build_crawler_client();
  if (!built) co_return std::unexpected(std::move(built.error()));
  CrawlerClient client = std::move(*built);
  RunState state;
  std::uint64_t retries = 0;

  for (;;) {
    auto pass = [&] { return run_pass(job, client, collection_url, state); };
    auto pending = spawn_blocking(pass);
    PassOutcome outcome = co_await std::move(pending);

    std::chrono::milliseconds wait{0};
    if (outcome.kind == PassOutcome::Kind::Failed) co_return std::unexpected(std::move(*outcome.error));
    if (outcome.kind == PassOutcome::Kind::Finished) co_return codes_of(state);
    if (outcome.kind == PassOutcome::Kind::Next) {
      retries = 0;
      std::int64_t interval = job.site.meta.crawling.block(job.kind).setting.request_interval;
      wait = std::max(std::chrono::milliseconds(interval), crawl_pacing().min_pause);
    } else {
      if (retries >= max_retries) co_return std::unexpected(std::move(*outcome.error));
      ++retries;
      TARN_WARN(target, "{}. Will retry in {} seconds", outcome.error->text(), retries * retry_unit_seconds);
      wait = crawl_pacing().retry_unit * static_cast<std::int64_t>(retries);
    }

    // A zero wait (pacing shortened to nothing) only looks at the token: no timer races the registration.
    bool cancelled = job.token.is_cancelled();
    if (wait.count() > 0) cancelled = co_await sleep_or_cancel(wait, job.token);
    if (cancelled) {
      TARN_DEBUG(target, "{} `{}` is cancelled", crawler_name(job.kind), log::excerpt(job.site.title));
      co_return codes_of(state);
    }
  }
}

}  // namespace tarn::lib
