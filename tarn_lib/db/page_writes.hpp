// A page of writes: the items of one request run by a database worker in one transaction, in order, each in
// a savepoint of its own, so that a crawled page costs one commit instead of one per item. The transaction
// holds a bounded number of items and milliseconds; what is left is sent again by the requester as a new
// request, so that requests queued meanwhile (a page of the site) wait behind one bounded transaction only.
//
// The answer goes out after COMMIT. A failed item ends the run (a crawl ends at its first failed write):
// its savepoint keeps or drops its own writes as the caller says, the items before it are committed.
// When COMMIT fails, or an item's error ends the whole transaction (the engine leaves autocommit on), every
// item of the transaction is answered with that error.
//
// `run_page` runs on the worker thread that owns the connection; `request_pages` on the requester's thread,
// which it blocks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "util/runtime/channel.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {

// What a page request answers: one result per item handled, in order, and the items it did not handle,
// handed back. A failed item is the last one handled and nothing is handed back; otherwise the items handed
// back are those left when the transaction reached its bound, to be sent again.
template <class T, class Item>
struct PageResults {
  std::vector<LibResult<T>> results;
  std::vector<Item> rest;
};

// The answer of a page whose handler threw (worker.hpp): its first item failed with `error`, nothing handed
// back, as after a failed BEGIN; the runner's throw rolled back what the page wrote.
template <class T, class Item>
PageResults<T, Item> failed_answer(std::type_identity<PageResults<T, Item>>, const LibError& error) {
  PageResults<T, Item> page;
  page.results.push_back(std::unexpected(error));
  return page;
}

// At most this many items, or this much time, in one transaction; at least one item always. The workers
// keep the defaults; a test that counts items per transaction sets a time no machine reaches.
struct PageBound {
  std::size_t items = 50;
  std::chrono::milliseconds time{25};
};

// What a failed item's savepoint does with the writes the item made before it failed.
enum class FailedItemWrites { Keep, Discard };

namespace detail {
sql::Result<void> run_fixed(sql::Connection& conn, std::string_view sql);
}  // namespace detail

// Runs `run_item(item)` (giving LibResult<T>) for the items in order, as described above, within `bound`;
// the item is the runner's to move from. A runner that throws rolls the whole transaction back and the
// exception goes on to the worker, which answers the page with the error (`failed_answer` above).
template <class T, class Item, class RunItem>
PageResults<T, Item> run_page(sql::Connection& conn, std::vector<Item> items, FailedItemWrites failed_writes,
                              RunItem run_item, PageBound bound = {}) {
  PageResults<T, Item> page;
  const std::size_t count = items.size();
  if (count == 0) return page;
  if (auto begun = detail::run_fixed(conn, "BEGIN;"); !begun) {
    page.results.push_back(std::unexpected(LibError(begun.error())));
    return page;
  }
  // Every item of the transaction, committed ones included, is answered with `error`.
  auto fail_all = [&](const LibError& error) {
    for (auto& result : page.results) result = std::unexpected(error);
    if (conn.in_transaction()) (void)detail::run_fixed(conn, "ROLLBACK;");
  };
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= bound.items || (i > 0 && std::chrono::steady_clock::now() - start >= bound.time)) break;
    LibResult<T> result = [&]() -> LibResult<T> {
      if (auto saved = detail::run_fixed(conn, "SAVEPOINT page_item;"); !saved) return std::unexpected(saved.error());
      try {
        return run_item(items[i]);
      } catch (...) {
        if (conn.in_transaction()) (void)detail::run_fixed(conn, "ROLLBACK;");
        throw;
      }
    }();
    if (!result && !conn.in_transaction()) {
      page.results.push_back(result);
      fail_all(result.error());
      return page;
    }
    sql::Result<void> closed;
    if (!result && failed_writes == FailedItemWrites::Discard)
      closed = detail::run_fixed(conn, "ROLLBACK TO page_item;");
    if (closed) closed = detail::run_fixed(conn, "RELEASE page_item;");
    if (result && !closed) result = std::unexpected(LibError(closed.error()));
    bool stop = !result;
    page.results.push_back(std::move(result));
    if (stop) {
      if (!conn.in_transaction()) {
        fail_all(page.results.back().error());
        return page;
      }
      break;
    }
  }
  if (auto committed = detail::run_fixed(conn, "COMMIT;"); !committed) fail_all(LibError(committed.error()));
  if (page.results.back()) {
    auto first = items.begin() + static_cast<std::ptrdiff_t>(page.results.size());
    page.rest.assign(std::make_move_iterator(first), std::make_move_iterator(items.end()));
  }
  return page;
}

// The requester's side: sends `build(items, reply)` on `to` and blocks for the answer, again for the items
// handed back, until every item is handled or one failed. The results of the items handled, in order, the
// failed one last. A request that cannot be sent fails its first item with `send_failed(msg)`, a reply
// channel that closes unanswered with `LibError::Recv`: the items handled before stay answered.
template <class T, class Item, class Msg, class Build, class SendFailed>
std::vector<LibResult<T>> request_pages(const Sender<Msg>& to, std::vector<Item> items, Build build,
                                        SendFailed send_failed) {
  std::vector<LibResult<T>> results;
  while (!items.empty()) {
    auto [reply, receiver] = make_reply<PageResults<T, Item>>();
    if (auto sent = to.send(build(std::move(items), std::move(reply))); !sent) {
      results.push_back(std::unexpected(send_failed(std::move(sent.error()))));
      break;
    }
    auto page = receiver.wait();
    if (!page) {
      results.push_back(std::unexpected(LibError::Recv{}));
      break;
    }
    std::ranges::move(page->results, std::back_inserter(results));
    items = std::move(page->rest);
  }
  return results;
}

}  // namespace tarn::lib
