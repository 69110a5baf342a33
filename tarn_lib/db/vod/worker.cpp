#include "tarn_lib/db/vod/worker.hpp"

#include <fmt/format.h>

#include <exception>

#include "tarn_lib/db/search.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/store.hpp"
#include "tarn_lib/db/worker.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::lib {
namespace {

constexpr std::string_view public_by_id = "WHERE \"id\" = ?1 AND \"deleted\" = 0 AND \"custom\" & 2 = 2";

constexpr std::string_view admin_list_tail =
    "INDEXED BY \"vod_detail_updated_idx\" WHERE \"deleted\" = 0\n"
    "ORDER BY \"updated\" DESC LIMIT ?1 OFFSET ?2";

constexpr std::string_view public_latest_tail =
    "INDEXED BY \"vod_detail_updated_idx\" WHERE \"deleted\" = 0\n"
    "AND \"custom\" & 2 = 2 AND \"meta\" ->> '$.major.id' IS NULL\n"
    "ORDER BY \"updated\" DESC LIMIT ?1 OFFSET ?2";

constexpr std::string_view public_minors_tail =
    "INDEXED BY \"vod_detail_major_id_idx\"\n"
    "WHERE \"meta\" ->> '$.major.id' = ?1 AND \"meta\" ->> '$.major.id' IS NOT NULL\n"
    "AND \"deleted\" = 0 AND \"custom\" & 2 = 2";

template <class T>
LibResult<T> lib_result(sql::Result<T> result) {
  if (!result) return std::unexpected(LibError(std::move(result.error())));
  return std::move(*result);
}

// Runs a handler; one that throws gives the exception's text as its error, so that its requester is not
// left with a closed reply and the worker goes on.
template <class Run>
auto guarded(Run run) -> decltype(run()) {
  try {
    return run();
  } catch (...) {
    return std::unexpected(
        LibError::Msg{fmt::format("The video request failed: {}", exception_text(std::current_exception()))});
  }
}

template <class T, class Run>
void answer(ReplySender<LibResult<T>>& reply, Run run) {
  reply.send(guarded(std::move(run)));
}

// The shared table operations answer on a reply of their own; they get an inner one here, so that the
// outer reply survives a throw.
template <class Operation>
LibResult<std::uint64_t> counted(Operation operation) {
  auto [inner, receiver] = make_reply<LibResult<std::uint64_t>>();
  operation(std::move(inner));
  if (auto reply = receiver.wait()) return std::move(*reply);
  return std::unexpected(LibError::Recv{});
}

LibResult<Detail> update(sql::Connection& conn, Detail detail) {
  auto done = update_detail(conn, detail);
  if (!done) return std::unexpected(LibError(std::move(done.error())));
  return detail;
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

void run_vod_worker(sql::Connection& conn, VodMsg&& msg) {
  std::visit(
      Overload{
          [&](VodMsg::Insert& m) {
            answer(m.reply, [&]() -> LibResult<Detail> {
              auto done = insert_detail(conn, m.detail);
              if (!done) return std::unexpected(LibError(std::move(done.error())));
              return std::move(m.detail);
            });
          },
          [&](VodMsg::Update& m) { answer(m.reply, [&] { return update(conn, std::move(m.detail)); }); },
          [&](VodMsg::Delete& m) {
            answer(m.reply, [&] {
              return counted([&](CountReply inner) { soft_delete(conn, std::move(inner), detail_table, m.id); });
            });
          },
          [&](VodMsg::StoreCrawled& m) {
            answer(m.reply, [&] { return store_crawled(conn, m.crawled, m.site); });
          },
          [&](VodMsg::Count& m) {
            answer(m.reply, [&] {
              return counted([&](CountReply inner) { count_rows(conn, std::move(inner), detail_table, m.window); });
            });
          },
          [&](VodMsg::Get& m) { answer(m.reply, [&] { return lib_result(get_detail(conn, m.id)); }); },
          [&](VodMsg::AdminList& m) {
            answer(m.reply, [&] { return lib_result(select_details(conn, admin_list_tail, m.limit, m.offset)); });
          },
          [&](VodMsg::AdminSearch& m) {
            answer(m.reply,
                   [&] { return search_with_watchdog(conn, admin_detail_search, m.keyword, m.offset, m.limit); });
          },
          [&](VodMsg::PublicSearch& m) {
            answer(m.reply,
                   [&] { return search_with_watchdog(conn, public_detail_search, m.keyword, m.offset, m.limit); });
          },
          [&](VodMsg::PublicGet& m) {
            answer(m.reply, [&] { return lib_result(select_detail(conn, public_by_id, m.id)); });
          },
          [&](VodMsg::PublicMinors& m) {
            answer(m.reply, [&] { return lib_result(select_details_by_text(conn, public_minors_tail, m.major_id)); });
          },
          [&](VodMsg::PublicLatest& m) {
            answer(m.reply,
                   [&] { return lib_result(select_details(conn, public_latest_tail, m.limit, m.offset)); });
          },
          [&](VodMsg::MissingIds& m) { answer(m.reply, [&] { return lib_result(ids_without_row(conn, m.ids)); }); },
          [&](VodMsg::StorePage& m) {
            m.reply.send(run_page<Detail>(conn, std::move(m.items), FailedItemWrites::Keep, [&](PreparedStore& item) {
              return guarded([&] { return store_prepared(conn, std::move(item), m.site); });
            }));
          },
      },
      msg.value);
}

const Sender<VodMsg>& vod_db() {
  static DatabaseHandle<VodMsg> handle([] { return open_worker<VodMsg>(vod_db_spec, run_vod_worker); });
  return handle.get();
}

}  // namespace tarn::lib
