// The crawl loop: one run of one crawler (a resource site and a `CrawlerKind`). Starting at the position
// saved in the site's record it requests the pages of the site's collection interface one after the other,
// upserts every item into the crawled items, hands new and changed items to the video database (and those
// whose store a run ended before, as when it failed or was killed between a page's upserts and its stores),
// and saves the position after every page. A page's writes are one request to each database, each run in
// one transaction, the stored items converted beforehand on the crawl's own thread (and the channel codes
// they bring reported before they are stored), then the save. It paces its pages, gives a failing page two
// more attempts, and ends early, like a finished run, when its token fires during one of its waits.
//
// Thread contract: `crawl_site` is a task of the asynchronous runtime and the only user of its `CrawlJob`.
// Its HTTP transfers and database round trips run on the blocking pool, so a busy crawl never holds a
// runtime thread; only its waits (the pause and the retry wait) stay on the runtime, raced against the token.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tarn_lib/catalogue/crawler_kind.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/db/rsrc/msg.hpp"
#include "tarn_lib/db/vod/msg.hpp"
#include "tarn_lib/error.hpp"
#include "tarn_lib/func/collection.hpp"
#include "util/misc/seam.hpp"
#include "util/runtime/cancel.hpp"
#include "util/runtime/channel.hpp"

namespace tarn::lib {

// The channel codes a run met in the play sources of the records it stored for its site, each once.
using ChannelCodes = std::vector<std::string>;

// Adds channel codes of the run's site to the channel settings, which the public pages show play lists by,
// and waits for them to be stored. Called on the run's blocking-pool thread, which it may block.
using ReportCodes = std::function<LibResult<void>(const ChannelCodes& codes)>;

// The input of one run; the run takes it over.
struct CrawlJob {
  Site site;  // the run's own copy; its crawl block of `kind` is advanced and saved page by page
  Sender<RsrcMsg> rsrc;
  Sender<VodMsg> vod;
  CancellationToken token;  // looked at only in the pause and in the retry wait
  CrawlerKind kind = CrawlerKind::List;
  std::vector<QueryPair> query;  // extra pairs of every page request
  // Before a page's stores, the codes of their play lists that the run has not reported yet, so that no
  // record is shown without the lists it has; a failure ends the run before those stores (the page's items
  // stay marked, for the next run). None: nothing is reported during the run.
  ReportCodes report_codes;
};

// The waits of a run. The real values are fixed; tests and benchmarks shorten them process-wide (the log
// texts keep the real numbers).
struct CrawlPacing {
  std::chrono::milliseconds min_pause{1000};    // the least time between the save of a page and the next request
  std::chrono::milliseconds retry_unit{20000};  // the n-th repeated attempt waits n units
};
void set_crawl_pacing(CrawlPacing pacing);
CrawlPacing crawl_pacing();

// The points of a page's writes at which every run calls the page-step seam: before its upserts, before its
// stores, before the save of its position, and after that save. A test installs a hook there to hold runs
// at these points and so force an order of two runs' writes; it runs on the run's blocking-pool thread, and
// may be installed and removed while runs are under way.
enum class PageStep { Upserts, Stores, Save, Saved };
using PageStepSeam = Seam<const Site&, CrawlerKind, PageStep>;
PageStepSeam& page_step_seam();

// "List crawler" or "Detail crawler".
std::string_view crawler_name(CrawlerKind kind);

// One run. A normal end (the last page, a page without items, or the token in a wait) gives the codes met;
// the client, a page URL, the third failed attempt at a page, an upsert, a store or a save failing ends the
// run with that error. Nothing but the retry warning is logged for a failure: the caller logs the error.
boost::asio::awaitable<LibResult<ChannelCodes>> crawl_site(CrawlJob job);

}  // namespace tarn::lib
