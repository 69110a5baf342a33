// The blocking request functions through which the rest of the system reaches video records. Each sends
// its request and blocks the calling thread, with no time limit, until the worker replies: call them from
// plain threads or blocking tasks, never from the video worker itself nor while holding a lock the worker
// could need. The message already holds the sending end of a reply made for it; `receiver` is the other end.
// Beside each such function an overload takes instead the message's builder, which it calls with a fresh
// reply sender.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/vod/msg.hpp"
#include "util/runtime/channel.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {

// For Count, on `vod_db()`.
LibResult<std::uint64_t> request_vod_count(VodMsg msg, ReplyReceiver<LibResult<std::uint64_t>> receiver);
template <class Build>
LibResult<std::uint64_t> request_vod_count(Build build) {
  auto [reply, receiver] = make_reply<LibResult<std::uint64_t>>();
  return request_vod_count(build(std::move(reply)), std::move(receiver));
}
// For Update, StoreCrawled, Get, PublicGet, SetPublic and SetMajor, on `sender`: `vod_db()`, or a crawl's own copy of
// it.
LibResult<Detail> request_vod_detail(VodMsg msg, const Sender<VodMsg>& sender,
                                     ReplyReceiver<LibResult<Detail>> receiver);
template <class Build>
LibResult<Detail> request_vod_detail(const Sender<VodMsg>& sender, Build build) {
  auto [reply, receiver] = make_reply<LibResult<Detail>>();
  return request_vod_detail(build(std::move(reply)), sender, std::move(receiver));
}
// For AdminList and PublicMinors, on `vod_db()`.
LibResult<std::vector<Detail>> request_vod_details(VodMsg msg, ReplyReceiver<LibResult<std::vector<Detail>>> receiver);
template <class Build>
LibResult<std::vector<Detail>> request_vod_details(Build build) {
  auto [reply, receiver] = make_reply<LibResult<std::vector<Detail>>>();
  return request_vod_details(build(std::move(reply)), std::move(receiver));
}
// For PublicMajor, on `vod_db()`.
LibResult<MajorWithMinors> request_public_major(VodMsg msg, ReplyReceiver<LibResult<MajorWithMinors>> receiver);
template <class Build>
LibResult<MajorWithMinors> request_public_major(Build build) {
  auto [reply, receiver] = make_reply<LibResult<MajorWithMinors>>();
  return request_public_major(build(std::move(reply)), std::move(receiver));
}
// The keyword search of `instance` (`admin_detail_search` or `public_detail_search`, search.hpp) on a
// reader of `vod_readers()`, never the worker: it waits for no other request and holds none up. A keyword
// over `max_keyword_bytes` is refused with `LibError::Msg` "关键词过长", unsearched.
LibResult<std::vector<Detail>> request_vod_search(const SearchInstance<Detail>& instance, std::string_view keyword,
                                                  std::uint64_t offset, std::uint64_t limit);
// For PublicLatest, on `vod_db()`.
LibResult<SharedDetails> request_vod_shared_details(VodMsg msg, ReplyReceiver<LibResult<SharedDetails>> receiver);
template <class Build>
LibResult<SharedDetails> request_vod_shared_details(Build build) {
  auto [reply, receiver] = make_reply<LibResult<SharedDetails>>();
  return request_vod_shared_details(build(std::move(reply)), std::move(receiver));
}

// Stores the prepared items of a crawled page of `site` through `sender`, in order: one VodMsg::StorePage,
// sent again for the rest of the page whenever the worker stops at the bound of its transaction. The results
// of the items handled, up to and with the first that failed, which is `LibError::SendVod` when its request
// cannot be sent and `LibError::Recv` when it is not answered.
std::vector<LibResult<Detail>> store_page(const Sender<VodMsg>& sender, std::vector<PreparedStore> items,
                                          const Site& site);

}  // namespace tarn::lib
