// The crawled-item requests, run by the resource worker on its connection.
#include <fmt/format.h>

#include "tarn_lib/db/rsrc/worker.hpp"

namespace tarn::lib {
namespace {

std::string select_crawled(std::string_view condition) {
  return fmt::format("SELECT {} FROM \"rsrc_crawled\" {}", crawled_columns, condition);
}

template <class... Args>
LibResult<std::vector<Crawled>> read_crawled(sql::Connection& conn, std::string_view condition, const Args&... args) {
  auto stmt = conn.prepare_cached(select_crawled(condition));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<Crawled> items;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return items;
    auto item = map_crawled_row(*stmt);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
}

LibResult<std::vector<Crawled>> latest(sql::Connection& conn, std::uint64_t offset, std::uint64_t limit) {
  return read_crawled(conn, "WHERE \"deleted\" = 0 ORDER BY \"updated\" DESC LIMIT ?1 OFFSET ?2;", limit, offset);
}

constexpr std::string_view by_id = "WHERE \"id\" = ?1 AND \"deleted\" = 0 LIMIT 1 OFFSET 0;";
constexpr std::string_view by_code = "WHERE \"code\" = ?1 AND \"site_id\"= ?2 AND \"deleted\" = 0 LIMIT 1 OFFSET 0;";

LibResult<std::optional<Crawled>> find_stored(sql::Connection& conn, const Crawled& incoming) {
  auto found = read_crawled(conn, by_id, incoming.id);
  if (!found) return std::unexpected(found.error());
  if (!found->empty()) return std::move(found->front());
  found = read_crawled(conn, by_code, incoming.code, incoming.site_id);
  if (!found) return std::unexpected(found.error());
  if (!found->empty()) return std::move(found->front());
  return std::optional<Crawled>();
}

// The stored item without its data, and the written form of its stored list and detail JSON (nothing for a
// null one), taken by the engine from the stored value without reading the rest.
struct StoredBrief {
  Crawled crawled;
  std::optional<std::string> list_text;
  std::optional<std::string> detail_text;
};

LibResult<std::optional<StoredBrief>> find_stored_brief(sql::Connection& conn, const Crawled& incoming) {
  static const std::string columns =
      fmt::format("SELECT {}, \"data\" -> '$.list.json', \"data\" -> '$.detail.json' FROM \"rsrc_crawled\" ",
                  crawled_columns.substr(0, crawled_columns.rfind(',')));
  for (std::string_view condition : {by_id, by_code}) {
    auto stmt = conn.prepare_cached(columns + std::string(condition));
    if (!stmt) return std::unexpected(stmt.error());
    auto bound = condition == by_id ? stmt->bind_all(incoming.id) : stmt->bind_all(incoming.code, incoming.site_id);
    if (!bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    auto crawled = map_crawled_row_without_data(*stmt);
    if (!crawled) return std::unexpected(crawled.error());
    StoredBrief brief{std::move(*crawled), {}, {}};
    for (auto [index, text] : {std::pair{9, &brief.list_text}, std::pair{10, &brief.detail_text}}) {
      auto value = stmt->column_optional_text(index);
      if (!value) return std::unexpected(value.error());
      *text = std::move(*value);
    }
    return brief;
  }
  return std::optional<StoredBrief>();
}

// Only the raw JSON the incoming item brings decides whether anything changed, unless the stored item
// awaits its store, which makes it a change whatever it brings; the other crawl kind's stored JSON is kept
// so that the answer carries both.
bool take_over_raw(Crawled& incoming, const Crawled& stored, bool awaiting_store) {
  json::RawJson& list = incoming.data.list.json;
  json::RawJson& detail = incoming.data.detail.json;
  if (!list.is_null() && !detail.is_null()) return awaiting_store;
  if (!list.is_null()) {
    if (!awaiting_store && list == stored.data.list.json) return false;
    detail = stored.data.detail.json;
    return true;
  }
  if (!detail.is_null()) {
    if (!awaiting_store && detail == stored.data.detail.json) return false;
    list = stored.data.list.json;
    return true;
  }
  return awaiting_store || !stored.data.list.json.is_null() || !stored.data.detail.json.is_null();
}

// Whether the stored item awaits the store of another page than the one marking with `mark` (a copy of the
// item earlier in the same page has its store queued already). Nothing awaits for an upsert that does not
// mark.
bool awaits_other_store(const Crawled& stored, std::string_view mark) {
  return !mark.empty() && !stored.meta.awaiting_store.empty() && stored.meta.awaiting_store != mark;
}

// The stored item's id, creation time, alternative titles, awaiting-store mark and revision go to the
// incoming one.
void take_over_identity(Crawled& incoming, const Crawled& stored) {
  incoming.id = stored.id;
  incoming.created = stored.created;
  incoming.meta.alias = merge_lines(incoming.meta.alias, stored.meta.alias);
  incoming.meta.subtitle = merge_lines(incoming.meta.subtitle, stored.meta.subtitle);
  incoming.meta.awaiting_store = stored.meta.awaiting_store;
  incoming.meta.revision = stored.meta.revision;
}

// The upsert once the stored item S, if any, has been read whole. A write marks the item with `mark`, the
// page's; the single upsert, which no crawl sends, leaves the marks as they are (an empty mark). Every
// write counts a revision.
LibResult<Upserted> upsert_with(sql::Connection& conn, Crawled incoming, const std::optional<Crawled>& stored,
                                std::string_view mark) {
  if (!stored) {
    incoming.meta.awaiting_store = mark;
    incoming.meta.revision = 1;
    if (auto done = insert_crawled(conn, incoming); !done) return std::unexpected(done.error());
    return Upserted{std::move(incoming), true};
  }
  take_over_identity(incoming, *stored);
  if (!take_over_raw(incoming, *stored, awaits_other_store(*stored, mark))) return Upserted{std::move(incoming), false};
  if (!mark.empty()) incoming.meta.awaiting_store = mark;
  ++incoming.meta.revision;
  if (auto done = update_crawled(conn, incoming); !done) return std::unexpected(done.error());
  return Upserted{std::move(incoming), true};
}

LibResult<Upserted> upsert(sql::Connection& conn, Crawled incoming) {
  auto stored = find_stored(conn, incoming);
  if (!stored) return std::unexpected(stored.error());
  return upsert_with(conn, std::move(incoming), *stored, {});
}

// The same answer as `upsert`, marking what it writes with the page's `mark`. An item whose one raw value is
// written exactly as the stored one of its kind, and that awaits no other page's store, is unchanged: equal
// texts read back to equal values (a value's written form is canonical), so nothing more of the stored item
// is read. Any other item is compared value by value as `upsert` does.
LibResult<Upserted> upsert_incoming(sql::Connection& conn, IncomingItem item, std::string_view mark) {
  auto brief = find_stored_brief(conn, item.crawled);
  if (!brief) return std::unexpected(brief.error());
  if (!*brief) return upsert_with(conn, std::move(item.crawled), std::nullopt, mark);
  const CrawledData& data = item.crawled.data;
  const std::optional<std::string>& stored_text =
      data.list.json.is_null() ? (*brief)->detail_text : (*brief)->list_text;
  if (!item.raw_text.empty() && stored_text == item.raw_text && !awaits_other_store((*brief)->crawled, mark)) {
    take_over_identity(item.crawled, (*brief)->crawled);
    return Upserted{std::move(item.crawled), false};
  }
  auto stored = read_crawled(conn, by_id, (*brief)->crawled.id);
  if (!stored) return std::unexpected(stored.error());
  if (stored->empty()) return std::unexpected(sql::SqlError{sql::SqlError::Kind::NoRows, 0, {}});
  return upsert_with(conn, std::move(item.crawled), std::move(stored->front()), mark);
}

void handle(sql::Connection& conn, CrawledMsg::Insert&& m) {
  auto done = insert_crawled(conn, m.crawled);
  m.reply.send(done ? LibResult<Crawled>(std::move(m.crawled)) : std::unexpected(done.error()));
}

void handle(sql::Connection& conn, CrawledMsg::Update&& m) {
  auto done = update_crawled(conn, m.crawled);
  m.reply.send(done ? LibResult<Crawled>(std::move(m.crawled)) : std::unexpected(done.error()));
}

void handle(sql::Connection& conn, CrawledMsg::Delete&& m) { m.reply.send(soft_delete(conn, crawled_table, m.id)); }

void handle(sql::Connection& conn, CrawledMsg::Count&& m) { m.reply.send(count_rows(conn, crawled_table, m.window)); }

void handle(sql::Connection& conn, CrawledMsg::Latest&& m) { m.reply.send(latest(conn, m.offset, m.limit)); }

void handle(sql::Connection& conn, CrawledMsg::Upsert&& m) { m.reply.send(upsert(conn, std::move(m.crawled))); }

void handle(sql::Connection& conn, CrawledMsg::UpsertPage&& m) {
  m.reply.send(run_page<Upserted>(conn, std::move(m.items), FailedItemWrites::Discard,
                                  [&](IncomingItem& item) { return upsert_incoming(conn, std::move(item), m.mark); }));
}

void handle(sql::Connection& conn, CrawledMsg::MarkStored&& m) {
  auto cleared = clear_awaiting_store(conn, m.stored);
  m.reply.send(cleared ? LibResult<std::uint64_t>(static_cast<std::uint64_t>(*cleared))
                       : std::unexpected(LibError(cleared.error())));
}

}  // namespace

void handle_crawled_msg(sql::Connection& conn, CrawledMsg&& msg) {
  std::visit([&](auto&& request) { handle(conn, std::move(request)); }, std::move(msg.value));
}

}  // namespace tarn::lib
