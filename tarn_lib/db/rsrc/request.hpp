// The blocking request functions through which the rest of the system reaches resource sites and crawled
// items. Each sends its request on `rsrc_db()` and blocks the calling thread until the worker replies:
// call them from plain threads or blocking tasks, never while holding a lock the worker could need.
// The message already holds the sending end of a reply made for it; `receiver` is the other end. Beside each
// such function an overload takes instead the message's builder, which it calls with a fresh reply sender.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/db/rsrc/msg.hpp"
#include "util/runtime/channel.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {

// For UpdateCrawling, Insert, Update, Get and GetByAdmin.
LibResult<Site> request_site(RsrcMsg msg, ReplyReceiver<LibResult<Site>> receiver);
// The same on `sender`: a crawl's own copy of the handle.
LibResult<Site> request_site(RsrcMsg msg, const Sender<RsrcMsg>& sender, ReplyReceiver<LibResult<Site>> receiver);
template <class Build>
LibResult<Site> request_site(Build build) {
  auto [reply, receiver] = make_reply<LibResult<Site>>();
  return request_site(build(std::move(reply)), std::move(receiver));
}
template <class Build>
LibResult<Site> request_site(const Sender<RsrcMsg>& sender, Build build) {
  auto [reply, receiver] = make_reply<LibResult<Site>>();
  return request_site(build(std::move(reply)), sender, std::move(receiver));
}
// For List.
LibResult<std::vector<Site>> request_sites(RsrcMsg msg, ReplyReceiver<LibResult<std::vector<Site>>> receiver);
template <class Build>
LibResult<std::vector<Site>> request_sites(Build build) {
  auto [reply, receiver] = make_reply<LibResult<std::vector<Site>>>();
  return request_sites(build(std::move(reply)), std::move(receiver));
}
// For Delete: the changed-row count.
LibResult<std::uint64_t> request_site_count(RsrcMsg msg, ReplyReceiver<LibResult<std::uint64_t>> receiver);
template <class Build>
LibResult<std::uint64_t> request_site_count(Build build) {
  auto [reply, receiver] = make_reply<LibResult<std::uint64_t>>();
  return request_site_count(build(std::move(reply)), std::move(receiver));
}
// Stores the crawl block of `kind` through `rsrc` and, on success only, replaces `site` with the stored copy;
// clears the awaiting-store marks of `stored` first, in the same request.
LibResult<void> save_crawling(const Sender<RsrcMsg>& rsrc, CrawlerKind kind, Site& site, StoredItems stored = {});

// Upserts the items of a crawled page through `sender`, in order, marking what it writes with `mark`: one
// CrawledMsg::UpsertPage, sent again for the rest of the page whenever the worker stops at the bound of its
// transaction. The results of the items handled, up to and with the first that failed, which is
// `LibError::SendRsrc` when its request cannot be sent and `LibError::Recv` when it is not answered.
std::vector<LibResult<Upserted>> upsert_page(const Sender<RsrcMsg>& sender, std::vector<IncomingItem> items,
                                             const std::string& mark);
// For CrawledMsg::MarkStored, on `sender`: the changed-row count.
LibResult<std::uint64_t> mark_stored(const Sender<RsrcMsg>& sender, StoredItems stored);
// For CrawledMsg::Count.
LibResult<std::uint64_t> request_crawled_count(CrawledMsg msg, ReplyReceiver<LibResult<std::uint64_t>> receiver);
template <class Build>
LibResult<std::uint64_t> request_crawled_count(Build build) {
  auto [reply, receiver] = make_reply<LibResult<std::uint64_t>>();
  return request_crawled_count(build(std::move(reply)), std::move(receiver));
}
// For CrawledMsg::Latest.
LibResult<std::vector<Crawled>> request_crawled_list(CrawledMsg msg,
                                                     ReplyReceiver<LibResult<std::vector<Crawled>>> receiver);
template <class Build>
LibResult<std::vector<Crawled>> request_crawled_list(Build build) {
  auto [reply, receiver] = make_reply<LibResult<std::vector<Crawled>>>();
  return request_crawled_list(build(std::move(reply)), std::move(receiver));
}
// The keyword search of crawled items (search.hpp) on a reader of `rsrc_readers()`, never the worker: it
// waits for no other request and holds none up. A keyword over `max_keyword_bytes` is refused with
// `LibError::Msg` "关键词过长", unsearched.
LibResult<std::vector<Crawled>> request_crawled_search(std::string_view keyword, std::uint64_t offset,
                                                       std::uint64_t limit);

}  // namespace tarn::lib
