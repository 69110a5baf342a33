/*
 * Runs the requests of the resource sites' worker thread on that thread's connection.
 * `run_rsrc_worker` sends each message variant to its own `handle` overload, which calls one of
 * the read or write helpers, may republish the live sites and then replies. Insert and Update
 * first pass through `prepare_site` for the address check and title trim. A process-wide
 * `Published` holds the latest full list of live sites, which `published_sites` hands to any
 * thread. The worker itself and the read-only pool start lazily from function-local statics the
 * first time they are used.
 */
#include "tarn_lib/db/rsrc/worker.hpp"

#include <fmt/format.h>

#include <memory>

#include "tarn_lib/db/readers.hpp"
#include "tarn_lib/db/rsrc/home_url.hpp"
#include "tarn_lib/db/traits.hpp"
#include "tarn_lib/db/worker.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/published.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace {

constexpr std::string_view log_target = "tarn_lib::db::rsrc::site";

// The condition is written into the statement text, and only its placeholders are bound.
std::string select_sites(std::string_view condition) {
  return fmt::format("SELECT {} FROM \"rsrc_site\" {}", site_columns, condition);
}

// Both statements use ?1 for the id and ?2 to ?9 in the same order, so one `bind_site` serves
// both. Metadata and data are bound as JSON text and stored through jsonb().
constexpr std::string_view insert_sql =
    "INSERT INTO \"rsrc_site\" (\"id\", \"deleted\", \"modified\", \"created\",\n"
    "\"cms\", \"title\", \"home_url\", \"meta\", \"data\")\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, jsonb(?8), jsonb(?9));";

constexpr std::string_view update_sql =
    "UPDATE \"rsrc_site\" SET \"deleted\" = ?2, \"modified\" = ?3, \"created\" = ?4,\n"
    "\"cms\" = ?5, \"title\" = ?6, \"home_url\" = ?7, \"meta\" = jsonb(?8),\n"
    "\"data\" = jsonb(?9) WHERE \"id\" = ?1;";

template <class... Args>
LibResult<std::vector<Site>> read_sites(sql::Connection& conn, std::string_view condition, const Args&... args) {
  // Statements are cached by their full text, so each condition string prepares only once.
  auto stmt = conn.prepare_cached(select_sites(condition));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
  std::vector<Site> sites;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // An empty step result means the rows have run out. One row that fails to map fails the whole
    // read, with no partial list returned.
    if (!*row) return sites;
    auto site = map_site_row(*stmt);
    if (!site) return std::unexpected(site.error());
    sites.push_back(std::move(*site));
  }
}

template <class Arg>
LibResult<Site> read_site(sql::Connection& conn, std::string_view condition, const Arg& arg) {
  auto sites = read_sites(conn, condition, arg);
  if (!sites) return std::unexpected(sites.error());
  // An empty result becomes the NoRows error, whose text is "Query returned no rows".
  if (sites->empty()) return std::unexpected(sql::SqlError{sql::SqlError::Kind::NoRows, 0, {}});
  return std::move(sites->front());
}

LibResult<std::vector<Site>> list_sites(sql::Connection& conn, std::uint64_t offset, std::uint64_t limit,
                                        const std::string* title) {
  // The placeholders are numbered in the order LIMIT then OFFSET, so the limit is bound before the
  // offset.
  if (!title) return read_sites(conn, "WHERE \"deleted\" = 0 LIMIT ?1 OFFSET ?2;", limit, offset);
  return read_sites(conn, "WHERE lower(\"title\") = ?1 AND \"deleted\" = 0 LIMIT ?2 OFFSET ?3;", text::to_lower(*title),
                    limit, offset);
}

LibResult<Site> update_crawling(sql::Connection& conn, Site site, CrawlerKind kind, const StoredItems& stored) {
  // Items awaiting storage are cleared before the site row is touched. If that fails, the metadata
  // is not written.
  if (auto cleared = clear_awaiting_store(conn, stored); !cleared) return std::unexpected(cleared.error());
  std::int64_t now = now_millis();
  // The block's key is one of our two constants.
  auto stmt = conn.prepare_cached(fmt::format(
      "UPDATE \"rsrc_site\" SET \"modified\" = ?2, \"meta\" = jsonb_set(\"meta\",\n'$.crawling.{}', jsonb(?3)) "
      "WHERE \"id\" = ?1;",
      crawler_kind_key(kind)));
  if (!stmt) return std::unexpected(stmt.error());
  // Only the named kind's block is serialised. `jsonb_set` replaces that one path inside the
  // stored metadata and leaves every other column and block as it was. The returned site keeps the
  // `modified` it came with.
  auto bound = stmt->bind_all(site.id, now, crawling_data_to_json(site.meta.crawling.block(kind)));
  if (!bound) return std::unexpected(bound.error());
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  TARN_TRACE(log_target, "Site `{}` crawling data has been updated", log::excerpt(site.title));
  return site;
}

// Address check and title trim shared by Insert and Update. A refused address travels as a conversion
// failure of the statement's value, which shows as the refusal's own text and keeps it as its cause.
LibResult<void> prepare_site(sql::Connection& conn, Site& site) {
  // On success the site holds the normalised address and a title with the whitespace around it
  // removed.
  auto home_url = normalize_home_url(site, conn);
  if (!home_url) {
    std::string text = home_url.error().text();
    return std::unexpected(sql::SqlError{sql::SqlError::Kind::ToSqlConversion, 0, std::move(text),
                                         std::make_shared<const LibError>(std::move(home_url.error()))});
  }
  site.home_url = std::move(*home_url);
  site.title = std::string(text::trim(site.title));
  return {};
}

LibResult<Site> insert_site(sql::Connection& conn, Site site) {
  if (auto ready = prepare_site(conn, site); !ready) return std::unexpected(ready.error());
  if (auto done = bind_site(conn, insert_sql, site); !done) return std::unexpected(done.error());
  TARN_DEBUG(log_target, "Site `{} {}` has been inserted", log::excerpt(site.title), log::excerpt(site.home_url));
  return site;
}

LibResult<Site> update_site(sql::Connection& conn, Site site) {
  if (auto ready = prepare_site(conn, site); !ready) return std::unexpected(ready.error());
  // The stamp is set after the check passes, so a refused update never changes it.
  site.modified = now_millis();
  if (auto done = bind_site(conn, update_sql, site); !done) return std::unexpected(done.error());
  TARN_DEBUG(log_target, "Site `{} {}` has been updated", log::excerpt(site.title), log::excerpt(site.home_url));
  return site;
}

// Never destroyed: page threads may read it while the process exits.
Published<std::vector<Site>, struct SitesTag>& published() {
  // Allocated once and never freed, so no destructor runs at exit.
  static auto* instance = new Published<std::vector<Site>, struct SitesTag>;
  return *instance;
}

void publish(std::shared_ptr<const std::vector<Site>> sites) { published().publish(std::move(sites)); }

// After a write to the sites, whatever it did: every live site as stored now, or nothing to read when they
// cannot be read (a reader then asks the worker).
void publish_live_sites(sql::Connection& conn) {
  // If reading fails, null is published in place of the last list, so a reader never gets stale
  // sites after a failed read.
  auto sites = read_sites(conn, "WHERE \"deleted\" = 0;");
  publish(sites ? std::make_shared<const std::vector<Site>>(std::move(*sites)) : nullptr);
}

// A list from the first site that came out shorter than its limit holds every live site.
void publish_if_complete(const RsrcMsg::List& m, const LibResult<std::vector<Site>>& answer) {
  // For example, offset 0 with limit 65535 and 3 rows gives 3 < 65535, so it publishes. Offset 0
  // with limit 1 and 1 row gives 1 < 1, which is false, so it does not.
  if (m.offset == 0 && answer && answer->size() < m.limit) publish(std::make_shared<const std::vector<Site>>(*answer));
}

}  // namespace

std::shared_ptr<const std::vector<Site>> published_sites() { return published().read(); }

namespace {

// Sites are published before the answer goes out, so that the requester of a write reads its own write.

void handle(sql::Connection& conn, RsrcMsg::UpdateCrawling&& m) {
  auto answer = update_crawling(conn, std::move(m.site), m.kind, m.stored);
  publish_live_sites(conn);
  m.reply.send(std::move(answer));
}

void handle(sql::Connection& conn, RsrcMsg::Insert&& m) {
  auto answer = insert_site(conn, std::move(m.site));
  publish_live_sites(conn);
  m.reply.send(std::move(answer));
}

void handle(sql::Connection& conn, RsrcMsg::Update&& m) {
  auto answer = update_site(conn, std::move(m.site));
  publish_live_sites(conn);
  m.reply.send(std::move(answer));
}

void handle(sql::Connection& conn, RsrcMsg::Delete&& m) {
  auto answer = soft_delete(conn, site_table, m.id);
  publish_live_sites(conn);
  m.reply.send(std::move(answer));
}

void handle(sql::Connection& conn, RsrcMsg::List&& m) {
  auto answer = list_sites(conn, m.offset, m.limit, nullptr);
  publish_if_complete(m, answer);
  m.reply.send(std::move(answer));
}

void handle(sql::Connection& conn, RsrcMsg::ListByTitle&& m) {
  // A list by title is a filtered subset, so it never publishes.
  m.reply.send(list_sites(conn, m.offset, m.limit, &m.title));
}

void handle(sql::Connection& conn, RsrcMsg::Get&& m) {
  m.reply.send(read_site(conn, "WHERE \"id\" = ?1 AND \"deleted\" = 0 LIMIT 1 OFFSET 0;", m.id));
}

void handle(sql::Connection& conn, RsrcMsg::GetByAdmin&& m) {
  // Matches the admin id read out of the stored metadata, and only among live rows.
  m.reply.send(read_site(conn, "WHERE \"meta\" ->> '$.open_id.admin.id' = ?1 AND \"deleted\" = 0 LIMIT 1 OFFSET 0;",
                         m.admin_id));
}

void handle(sql::Connection& conn, RsrcMsg::Crawled&& m) { handle_crawled_msg(conn, std::move(m.msg)); }

}  // namespace

void run_rsrc_worker(sql::Connection& conn, RsrcMsg&& msg) {
  // Each message is moved into exactly one overload, chosen by the type it holds.
  std::visit([&](auto&& request) { handle(conn, std::move(request)); }, std::move(msg.value));
}

namespace {

const DatabaseHandle<RsrcMsg>& database_handle() {
  // Built on first call from any thread, and that call starts the worker on the database spec.
  static DatabaseHandle<RsrcMsg> handle([] { return start_worker<RsrcMsg>(rsrc_db_spec, run_rsrc_worker); });
  return handle;
}

const ReaderHandle& readers() {
  // Opening the pool opens the writing database first through the same handle, so the readers
  // never open a file the worker has not set up.
  static ReaderHandle pool(rsrc_db_spec, [] { return database_handle().open(); });
  return pool;
}

}  // namespace

LibResult<void> open_rsrc_db() { return database_handle().open(); }

const Sender<RsrcMsg>& rsrc_db() { return database_handle().get(); }

LibResult<void> open_rsrc_readers() { return readers().open(); }

ReaderPool& rsrc_readers() { return readers().get(); }

}  // namespace tarn::lib
