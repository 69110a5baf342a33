/*
 * Sends resource requests and blocks until each is answered. Most functions put their message and
 * reply receiver through one local helper that targets rsrc_db() unless another sender is given.
 * That helper turns a refused send or a lost answer into an error. upsert_page leaves the
 * resending of a page's rest to request_pages. The keyword search never reaches the worker and
 * runs on a reader connection.
 */
#include "tarn_lib/db/rsrc/request.hpp"

#include <memory>

#include "tarn_lib/db/readers.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/worker.hpp"

namespace tarn::lib {
namespace {

// The default argument is evaluated at each call that gives no sender, so such a call goes through
// rsrc_db(). A refused send moves the message into a shared_ptr inside LibError::SendRsrc, so the
// error carries the unsent request back whole. A reply end dropped without an answer gives
// LibError::Recv.
template <class T>
LibResult<T> send_and_wait(RsrcMsg msg, ReplyReceiver<LibResult<T>> receiver, const Sender<RsrcMsg>& to = rsrc_db()) {
  return lib::send_and_wait(
      to, std::move(msg), std::move(receiver),
      [](RsrcMsg unsent) -> LibResult<T> {
        return std::unexpected(LibError::SendRsrc{std::make_shared<RsrcMsg>(std::move(unsent))});
      },
      []() -> LibResult<T> { return std::unexpected(LibError::Recv{}); });
}

}  // namespace

LibResult<Site> request_site(RsrcMsg msg, ReplyReceiver<LibResult<Site>> receiver) {
  return send_and_wait(std::move(msg), std::move(receiver));
}

LibResult<Site> request_site(RsrcMsg msg, const Sender<RsrcMsg>& sender, ReplyReceiver<LibResult<Site>> receiver) {
  return send_and_wait(std::move(msg), std::move(receiver), sender);
}

LibResult<std::vector<Site>> request_sites(RsrcMsg msg, ReplyReceiver<LibResult<std::vector<Site>>> receiver) {
  return send_and_wait(std::move(msg), std::move(receiver));
}

LibResult<std::uint64_t> request_site_count(RsrcMsg msg, ReplyReceiver<LibResult<std::uint64_t>> receiver) {
  return send_and_wait(std::move(msg), std::move(receiver));
}

// The message carries a clone, so `site` is left untouched when the request fails. It is
// overwritten only at the end, with the copy the worker stored.
LibResult<void> save_crawling(const Sender<RsrcMsg>& rsrc, CrawlerKind kind, Site& site, StoredItems stored) {
  auto saved = request_site(rsrc, [&](SiteReply reply) {
    return RsrcMsg::UpdateCrawling{clone_site(site), kind, std::move(stored), std::move(reply)};
  });
  if (!saved) return std::unexpected(saved.error());
  site = std::move(*saved);
  return {};
}

// `mark` is captured by reference and copied into each message the builder makes, so every resent
// rest of the page carries the same mark.
std::vector<LibResult<Upserted>> upsert_page(const Sender<RsrcMsg>& sender, std::vector<IncomingItem> items,
                                             const std::string& mark) {
  return request_pages<Upserted>(
      sender, std::move(items),
      [&](std::vector<IncomingItem> rest, UpsertPageReply reply) {
        return RsrcMsg(RsrcMsg::Crawled{CrawledMsg::UpsertPage{std::move(rest), mark, std::move(reply)}});
      },
      [](RsrcMsg unsent) -> LibError { return LibError::SendRsrc{std::make_shared<RsrcMsg>(std::move(unsent))}; });
}

LibResult<std::uint64_t> mark_stored(const Sender<RsrcMsg>& sender, StoredItems stored) {
  // This has no builder overload; the reply pair is made here, and the request goes to the given
  // sender instead of the default.
  auto [reply, receiver] = make_reply<LibResult<std::uint64_t>>();
  return send_and_wait(RsrcMsg::Crawled{CrawledMsg::MarkStored{std::move(stored), std::move(reply)}},
                       std::move(receiver), sender);
}

LibResult<std::uint64_t> request_crawled_count(CrawledMsg msg, ReplyReceiver<LibResult<std::uint64_t>> receiver) {
  return send_and_wait(RsrcMsg::Crawled{std::move(msg)}, std::move(receiver));
}

LibResult<std::vector<Crawled>> request_crawled_list(CrawledMsg msg,
                                                     ReplyReceiver<LibResult<std::vector<Crawled>>> receiver) {
  return send_and_wait(RsrcMsg::Crawled{std::move(msg)}, std::move(receiver));
}

LibResult<std::vector<Crawled>> request_crawled_search(std::string_view keyword, std::uint64_t offset,
                                                       std::uint64_t limit) {
  // The length check comes before the reader pool is touched, so a refused keyword neither opens
  // the readers nor runs a query.
  if (auto checked = check_keyword_length(keyword); !checked) return std::unexpected(std::move(checked.error()));
  return rsrc_readers().read(
      [&](sql::Connection& conn) { return search_with_watchdog(conn, crawled_search, keyword, offset, limit); });
}

}  // namespace tarn::lib
