#include "tarn_lib/db/vod/worker.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "tarn_lib/db/readers.hpp"
#include "tarn_lib/db/vod/major.hpp"
#include "tarn_lib/db/vod/record_cache.hpp"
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
    "INDEXED BY \"vod_detail_public_updated_idx\" WHERE \"deleted\" = 0\n"
    "AND \"custom\" & 2 = 2 AND \"meta\" ->> '$.major.id' IS NULL\n"
    "ORDER BY \"updated\" DESC LIMIT ?1 OFFSET ?2";

// Runs one item of a page; an item that throws fails alone, with the exception's text, as a failed write
// would, and the page ends there with the items before it committed.
template <class Run>
auto guarded(Run run) -> decltype(run()) {
  try {
    return run();
  } catch (...) {
    return std::unexpected(
        LibError::Msg{fmt::format("The video request failed: {}", exception_text(std::current_exception()))});
  }
}

// A list for a receiver that changes its records.
LibResult<std::vector<Detail>> copied(sql::Result<SharedDetails> result) {
  if (!result) return std::unexpected(LibError(std::move(result.error())));
  return copies(*result);
}

// Answers the handler's result: whether it is a success.
template <class T, class Run>
bool answer(ReplySender<LibResult<T>>& reply, Run run) {
  LibResult<T> result = run();
  const bool done = result.has_value();
  reply.send(std::move(result));
  return done;
}

LibResult<Detail> update(sql::Connection& conn, Detail detail) {
  auto done = update_detail(conn, detail);
  if (!done) return std::unexpected(LibError(std::move(done.error())));
  return detail;
}

// Changes the live record of `id` as stored now with `change` and writes what it changed with `write`: the
// record as stored afterwards.
template <class Change, class Write>
LibResult<Detail> change_stored(sql::Connection& conn, const RecordId& id, Change change, Write write) {
  auto record = get_detail(conn, id, Loaded::AsStored);
  if (!record) return std::unexpected(LibError(std::move(record.error())));
  change(*record);
  if (auto done = write(conn, *record); !done) return std::unexpected(LibError(std::move(done.error())));
  return std::move(*record);
}

// The records a successful write wrote.
std::optional<std::vector<RecordId>> wrote(bool done, const RecordId& id) {
  if (!done) return std::nullopt;
  return std::vector<RecordId>{id};
}

// A read names no record.
std::optional<std::vector<RecordId>> read(bool) { return std::optional<std::vector<RecordId>>(std::in_place); }

}  // namespace

void VodWorker::operator()(sql::Connection& conn, VodMsg&& msg) {
  const std::int64_t before = conn.total_changes();
  Written written;
  try {
    written = run(conn, std::move(msg));
  } catch (...) {
    cache_.clear();  // what it wrote before it threw is unknown
    throw;           // the worker loop answers the request with the error
  }
  // The next request must read what this one wrote. A write that succeeded with one row changed per record
  // it names changed those records (a store writes its own record last, after any re-linking); anything else
  // that changed rows (a store that re-linked a group, a write that failed half-way) drops every record.
  const std::int64_t changed = conn.total_changes() - before;
  if (changed == 0) return;
  if (written && std::cmp_equal(changed, written->size())) {
    for (const RecordId& id : *written) cache_.drop(id);
  } else {
    cache_.clear();
  }
}

VodWorker::Written VodWorker::run(sql::Connection& conn, VodMsg&& msg) {
  return std::visit([&](auto&& request) { return handle(conn, std::move(request)); }, std::move(msg.value));
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::Insert&& m) {
  const RecordId id = m.detail.id;
  return wrote(answer(m.reply,
                      [&]() -> LibResult<Detail> {
                        auto done = insert_detail(conn, m.detail);
                        if (!done) return std::unexpected(LibError(std::move(done.error())));
                        return std::move(m.detail);
                      }),
               id);
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::Update&& m) {
  const RecordId id = m.detail.id;
  return wrote(answer(m.reply, [&] { return update(conn, std::move(m.detail)); }), id);
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::Delete&& m) {
  return wrote(answer(m.reply, [&] { return soft_delete(conn, detail_table, m.id); }), m.id);
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::StoreCrawled&& m) {
  return wrote(answer(m.reply, [&] { return store_crawled(conn, m.crawled, m.site); }), m.crawled.id);
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::Count&& m) {
  return read(answer(m.reply, [&] { return count_rows(conn, detail_table, m.window); }));
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::Get&& m) {
  return read(answer(m.reply, [&] { return lib_result(get_detail(conn, m.id, m.loaded)); }));
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::AdminList&& m) {
  return read(answer(m.reply, [&] { return copied(list_details(conn, cache_, admin_list_tail, m.limit, m.offset)); }));
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::PublicGet&& m) {
  return read(answer(m.reply, [&] { return lib_result(select_detail(conn, public_by_id, m.id)); }));
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::PublicMinors&& m) {
  return read(answer(m.reply, [&] { return copied(list_details(conn, cache_, public_minors_tail, m.major_id)); }));
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::PublicMajor&& m) {
  std::optional<RecordId> repaired;
  bool done = answer(m.reply, [&] { return find_public_major(conn, cache_, m.id_text, repaired); });
  // A read, unless a self-linked record was repaired: that one was written.
  return repaired ? Written(std::vector<RecordId>{*repaired}) : read(done);
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::PublicLatest&& m) {
  return read(
      answer(m.reply, [&] { return lib_result(latest_.list(conn, cache_, public_latest_tail, m.limit, m.offset)); }));
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::StorePage&& m) {
  auto page = run_page<Detail>(conn, std::move(m.items), FailedItemWrites::Keep, [&](PreparedStore& item) {
    return guarded([&] { return store_prepared(conn, std::move(item), m.site); });
  });
  Written stored(std::in_place);
  for (const auto& result : page.results) {
    if (!result) {
      stored.reset();
      break;
    }
    stored->push_back(result->id);
  }
  m.reply.send(std::move(page));
  return stored;
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::SetPublic&& m) {
  auto set = [&](Detail& record) {
    record.custom = static_cast<std::int16_t>(m.show ? record.custom | custom_public : record.custom & ~custom_public);
  };
  return wrote(answer(m.reply, [&] { return change_stored(conn, m.id, set, update_custom); }), m.id);
}

VodWorker::Written VodWorker::handle(sql::Connection& conn, VodMsg::SetMajor&& m) {
  auto set = [&](Detail& record) {
    if (m.major_id) {
      record.meta.major = Major{std::move(*m.major_id)};
    } else {
      record.meta.major.reset();
    }
  };
  // A loop is looked for on the rows as stored now, so that no link written since the admin's read (another
  // merge, a crawl's regrouping) can close one with this link.
  auto merge_or_release = [&]() -> LibResult<Detail> {
    if (m.major_id) {
      auto loop = closes_loop(conn, *m.major_id, m.id.text());
      if (!loop) return std::unexpected(LibError(std::move(loop.error())));
      if (*loop) return lib_result(get_detail(conn, m.id, Loaded::AsStored));
    }
    return change_stored(conn, m.id, set, update_meta);
  };
  return wrote(answer(m.reply, merge_or_release), m.id);
}

namespace {

const DatabaseHandle<VodMsg>& database_handle() {
  static DatabaseHandle<VodMsg> handle([] { return start_worker<VodMsg>(vod_db_spec, VodWorker()); });
  return handle;
}

const ReaderHandle& readers() {
  static ReaderHandle pool(vod_db_spec, [] { return database_handle().open(); });
  return pool;
}

}  // namespace

LibResult<void> open_vod_db() { return database_handle().open(); }

const Sender<VodMsg>& vod_db() { return database_handle().get(); }

LibResult<void> open_vod_readers() { return readers().open(); }

ReaderPool& vod_readers() { return readers().get(); }

}  // namespace tarn::lib
