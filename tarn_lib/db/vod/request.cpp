/*
 * Connects callers to the video worker. Each function sends one VodMsg on a channel and waits for
 * its answer. A refused send becomes `LibError::SendVod`, which carries the unsent message, and a
 * reply that never comes becomes `LibError::Recv`. Keyword searches bypass the worker and run on a
 * reader connection.
 */
#include "tarn_lib/db/vod/request.hpp"

#include <memory>

#include "tarn_lib/db/readers.hpp"
#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "tarn_lib/db/worker.hpp"

namespace tarn::lib {
namespace {

template <class T>
LibResult<T> send_and_wait(const Sender<VodMsg>& sender, VodMsg msg, ReplyReceiver<LibResult<T>> receiver) {
  return lib::send_and_wait(
      sender, std::move(msg), std::move(receiver),
      [](VodMsg unsent) -> LibResult<T> {
        // The unsent message is moved into a shared pointer inside the error, so the request is
        // not lost with the failed send.
        return std::unexpected(LibError::SendVod{std::make_shared<VodMsg>(std::move(unsent))});
      },
      []() -> LibResult<T> { return std::unexpected(LibError::Recv{}); });
}

}  // namespace

LibResult<std::uint64_t> request_vod_count(VodMsg msg, ReplyReceiver<LibResult<std::uint64_t>> receiver) {
  return send_and_wait(vod_db(), std::move(msg), std::move(receiver));
}

LibResult<Detail> request_vod_detail(VodMsg msg, const Sender<VodMsg>& sender,
                                     ReplyReceiver<LibResult<Detail>> receiver) {
  return send_and_wait(sender, std::move(msg), std::move(receiver));
}

LibResult<std::vector<Detail>> request_vod_details(VodMsg msg, ReplyReceiver<LibResult<std::vector<Detail>>> receiver) {
  return send_and_wait(vod_db(), std::move(msg), std::move(receiver));
}

LibResult<std::vector<Detail>> request_vod_search(const SearchInstance<Detail>& instance, std::string_view keyword,
                                                  std::uint64_t offset, std::uint64_t limit) {
  // The keyword length is checked before any reader connection is taken, so an over-long keyword
  // costs no read.
  if (auto checked = check_keyword_length(keyword); !checked) return std::unexpected(std::move(checked.error()));
  return vod_readers().read(
      [&](sql::Connection& conn) { return search_with_watchdog(conn, instance, keyword, offset, limit); });
}

std::vector<LibResult<Detail>> store_page(const Sender<VodMsg>& sender, std::vector<PreparedStore> items,
                                          const Site& site) {
  return request_pages<Detail>(
      sender, std::move(items),
      [&](std::vector<PreparedStore> rest, StorePageReply reply) {
        // Builds the StorePage for whatever items are still to be stored, with a fresh reply. The
        // site is cloned because each message owns its own copy.
        return VodMsg(VodMsg::StorePage{std::move(rest), clone_site(site), std::move(reply)});
      },
      [](VodMsg unsent) -> LibError { return LibError::SendVod{std::make_shared<VodMsg>(std::move(unsent))}; });
}

LibResult<MajorWithMinors> request_public_major(VodMsg msg, ReplyReceiver<LibResult<MajorWithMinors>> receiver) {
  return send_and_wait(vod_db(), std::move(msg), std::move(receiver));
}

LibResult<SharedDetails> request_vod_shared_details(VodMsg msg, ReplyReceiver<LibResult<SharedDetails>> receiver) {
  return send_and_wait(vod_db(), std::move(msg), std::move(receiver));
}

}  // namespace tarn::lib
