// The crawled-item requests, run by the resource worker on its connection.
#include <fmt/format.h>

#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/search.hpp"

namespace tarn::lib {
namespace {

std::string select_crawled(std::string_view condition) {
  return fmt::format("SELECT {} FROM \"rsrc_crawled\" {}", crawled_columns, condition);
}

template <class... Args>
LibResult<std::vector<Crawled>> read_crawled(sql::Connection& conn, std::string_view condition,
                                             const Args&... args) {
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

LibResult<std::optional<Crawled>> find_stored(sql::Connection& conn, const Crawled& incoming) {
  auto by_id = read_crawled(conn, "WHERE \"id\" = ?1 AND \"deleted\" = 0 LIMIT 1 OFFSET 0;", incoming.id);
  if (!by_id) return std::unexpected(by_id.error());
  if (!by_id->empty()) return std::move(by_id->front());
  auto by_code = read_crawled(conn, "WHERE \"code\" = ?1 AND \"site_id\"= ?2 AND \"deleted\" = 0 LIMIT 1 OFFSET 0;",
                              incoming.code, incoming.site_id);
  if (!by_code) return std::unexpected(by_code.error());
  if (!by_code->empty()) return std::move(by_code->front());
  return std::optional<Crawled>();
}

// Only the raw JSON the incoming item brings decides whether anything changed; the other crawl kind's
// stored JSON is kept so that the answer carries both.
bool take_over_raw(Crawled& incoming, const Crawled& stored) {
  json::RawJson& list = incoming.data.list.json;
  json::RawJson& detail = incoming.data.detail.json;
  if (!list.is_null() && !detail.is_null()) return false;
  if (!list.is_null()) {
    if (list == stored.data.list.json) return false;
    detail = stored.data.detail.json;
    return true;
  }
  if (!detail.is_null()) {
    if (detail == stored.data.detail.json) return false;
    list = stored.data.list.json;
    return true;
  }
  return !stored.data.list.json.is_null() || !stored.data.detail.json.is_null();
}

LibResult<Upserted> upsert(sql::Connection& conn, Crawled incoming) {
  auto stored = find_stored(conn, incoming);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) {
    if (auto done = insert_crawled(conn, incoming); !done) return std::unexpected(done.error());
    return Upserted{std::move(incoming), true};
  }
  const Crawled& s = **stored;
  incoming.id = s.id;
  incoming.created = s.created;
  incoming.meta.alias = merge_lines(incoming.meta.alias, s.meta.alias);
  incoming.meta.subtitle = merge_lines(incoming.meta.subtitle, s.meta.subtitle);
  if (!take_over_raw(incoming, s)) return Upserted{std::move(incoming), false};
  if (auto done = update_crawled(conn, incoming); !done) return std::unexpected(done.error());
  return Upserted{std::move(incoming), true};
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

void handle_crawled_msg(CrawledMsg&& msg, sql::Connection& conn) {
  std::visit(Overload{
                 [&](CrawledMsg::Insert& m) {
                   auto done = insert_crawled(conn, m.crawled);
                   m.reply.send(done ? LibResult<Crawled>(std::move(m.crawled)) : std::unexpected(done.error()));
                 },
                 [&](CrawledMsg::Update& m) {
                   auto done = update_crawled(conn, m.crawled);
                   m.reply.send(done ? LibResult<Crawled>(std::move(m.crawled)) : std::unexpected(done.error()));
                 },
                 [&](CrawledMsg::Delete& m) { soft_delete(conn, std::move(m.reply), crawled_table, m.id); },
                 [&](CrawledMsg::Count& m) { count_rows(conn, std::move(m.reply), crawled_table, m.window); },
                 [&](CrawledMsg::Search& m) {
                   m.reply.send(search_with_watchdog(conn, crawled_search, m.keyword, m.offset, m.limit));
                 },
                 [&](CrawledMsg::Latest& m) { m.reply.send(latest(conn, m.offset, m.limit)); },
                 [&](CrawledMsg::Upsert& m) { m.reply.send(upsert(conn, std::move(m.crawled))); },
             },
             msg.value);
}

}  // namespace tarn::lib
