/*
 * Runs a keyword search as up to two LIKE queries on one connection, each under its own deadline,
 * and merges their rows. search_with_watchdog trims the keyword and lower-cases it into a %…%
 * pattern. It runs the instance's title query through read_query and, only when that page is short
 * of the limit, the alias query too. read_query prepares, binds and steps each statement and maps
 * rows with the instance's read_row, and order_rows then drops repeated ids and sorts newest
 * first. The three SearchInstance constants fix table, select list, queries and budget;
 * first_step_delay_ms is the only state shared across calls and threads, stored only by
 * set_first_step_delay.
 */
#include "tarn_lib/db/search/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tarn_lib/db/vod/statements.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/misc/test_setting.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace {

// Mapped rows get the poster fallback before the search sees them; a mapping error passes through
// untouched. The two video instances read rows through this, the crawled one maps them directly.
sql::Result<Detail> read_detail_row(const sql::Statement& row) {
  auto detail = map_detail_row(row);
  if (detail) apply_poster_fallback(*detail);
  return detail;
}

// Pause in milliseconds before each query's first step; zero or less means none. It carries no
// other data, so relaxed ordering suffices while any thread stores it and searches read it.
std::atomic<std::int64_t> first_step_delay_ms{0};

// Prepares, binds and reads one query to its end within its share of the budget (the title query the whole
// budget, the alias query half of it), counted from before it is prepared. The statement is finalised before
// the function returns, and the deadline goes with it, so nothing the connection runs next is timed.
template <class Record>
sql::Result<std::vector<Record>> read_query(sql::Connection& conn, const SearchInstance<Record>& instance,
                                            std::uint64_t index, std::string_view query, std::string_view pattern,
                                            std::uint64_t limit, std::optional<std::uint64_t> offset) {
  // Integer division: index 0 gives budget_ms / 1 and index 1 gives budget_ms / 2, so 5000 ms
  // becomes 2500 ms for the alias query, and a 1 ms budget gives the alias query 0 ms, a deadline
  // already past.
  sql::StatementDeadline deadline(
      conn, std::chrono::steady_clock::now() + std::chrono::milliseconds(instance.budget_ms / (index + 1)));
  // The query text follows the select list and the quoted table name; columns is inserted
  // unquoted, so it must already be a valid select list.
  auto stmt = conn.prepare(fmt::format("SELECT {} FROM \"{}\" {}", instance.columns, instance.table, query));
  if (!stmt) return std::unexpected(stmt.error());
  // ?1 and ?2 are bound in every query, ?3 only when an offset is given, which the alias queries
  // (having no ?3) never get. A bind error, such as a count above the signed 64-bit range, ends
  // the call before any step.
  if (auto bound = stmt->bind(1, pattern); !bound) return std::unexpected(bound.error());
  if (auto bound = stmt->bind(2, limit); !bound) return std::unexpected(bound.error());
  if (offset)
    if (auto bound = stmt->bind(3, *offset); !bound) return std::unexpected(bound.error());
  // The pause sits after prepare and inside the deadline, so a test can spend the whole budget
  // before the engine takes its first step.
  if (auto delay = first_step_delay_ms.load(std::memory_order_relaxed); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  std::vector<Record> rows;
  // step answers false once the rows are done. An engine error, including the interrupt the
  // deadline raises, or a row read_row cannot map ends the call and drops the rows read so far.
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    auto record = instance.read_row(*stmt);
    if (!record) return std::unexpected(record.error());
    rows.push_back(std::move(*record));
  }
}

// Whole seconds and the nanosecond remainder are added in double before the single narrowing to
// float: 1.5 s elapsed gives 1 + 500000000 / 1e9 = 1.5.
float seconds_since(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9);
}

// Each id once (the first of each run after a stable sort by id), then newest `updated` first; equal
// `updated` keep the ascending id order.
template <class Record>
void order_rows(std::vector<Record>& rows) {
  // Fewer than two rows need neither sort nor deduplication.
  if (rows.size() < 2) return;
  std::stable_sort(rows.begin(), rows.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
  // After the stable sort by id, unique keeps the first of each run of equal ids, which is the one
  // that came earlier in rows: a title row wins over the same record's alias row.
  auto last = std::unique(rows.begin(), rows.end(), [](const Record& a, const Record& b) { return a.id == b.id; });
  rows.erase(last, rows.end());
  if (rows.size() < 2) return;
  std::stable_sort(rows.begin(), rows.end(), [](const Record& a, const Record& b) { return a.updated > b.updated; });
}

}  // namespace

// Each query names its index with INDEXED BY, so preparing fails if that index does not exist
// rather than falling back to another plan. In the alias queries concat_ws skips a NULL alias or
// subtitle, and the IS NOT NULL test drops rows that have neither.
const SearchInstance<Crawled> crawled_search{
    .subject = "crawled",
    .table = crawled_table,
    .columns = crawled_columns,
    .read_row = map_crawled_row,
    .budget_ms = 5000,
    .title_query =
        "INDEXED BY \"rsrc_crawled_lower_title_idx\"\n"
        "WHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 LIMIT ?2 OFFSET ?3;",
    .alias_query =
        "INDEXED BY \"rsrc_crawled_lower_alias_idx\"\n"
        "WHERE lower(concat_ws(' ', \"meta\" ->> '$.alias', \"meta\" ->> '$.subtitle')) LIKE ?1\n"
        "AND (\"meta\" ->> '$.alias' IS NOT NULL OR \"meta\" ->> '$.subtitle' IS NOT NULL)\n"
        "AND \"deleted\" = 0 LIMIT ?2;",
};

// The admin instance sees every live video record: deleted = 0 is its only filter, and its budget
// equals the crawled one.
const SearchInstance<Detail> admin_detail_search{
    .subject = "detail",
    .table = "vod_detail",
    .columns = detail_columns,
    .read_row = read_detail_row,
    .budget_ms = 5000,
    .title_query =
        "INDEXED BY \"vod_detail_lower_title_idx\"\n"
        "WHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 LIMIT ?2 OFFSET ?3;",
    .alias_query =
        "INDEXED BY \"vod_detail_lower_alias_idx\"\n"
        "WHERE lower(concat_ws(' ', \"data\" ->> '$.alias', \"data\" ->> '$.subtitle')) LIKE ?1\n"
        "AND (\"data\" ->> '$.alias' IS NOT NULL OR \"data\" ->> '$.subtitle' IS NOT NULL)\n"
        "AND \"deleted\" = 0 LIMIT ?2;",
};

// The public instance adds two filters to both queries, bit 2 set in custom and no meta major id,
// and allows a fifth of the admin budget: 1000 ms for the title query, 500 ms for the alias query.
const SearchInstance<Detail> public_detail_search{
    .subject = "detail",
    .table = "vod_detail",
    .columns = detail_columns,
    .read_row = read_detail_row,
    .budget_ms = 1000,
    .title_query =
        "INDEXED BY \"vod_detail_public_lower_title_idx\"\n"
        "WHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 AND \"custom\" & 2 = 2\n"
        "AND \"meta\" ->> '$.major.id' IS NULL LIMIT ?2 OFFSET ?3;",
    .alias_query =
        "INDEXED BY \"vod_detail_public_lower_alias_idx\"\n"
        "WHERE lower(concat_ws(' ', \"data\" ->> '$.alias', \"data\" ->> '$.subtitle')) LIKE ?1\n"
        "AND (\"data\" ->> '$.alias' IS NOT NULL OR \"data\" ->> '$.subtitle' IS NOT NULL)\n"
        "AND \"deleted\" = 0 AND \"custom\" & 2 = 2\n"
        "AND \"meta\" ->> '$.major.id' IS NULL LIMIT ?2;",
};

void set_first_step_delay(std::chrono::milliseconds delay) {
  first_step_delay_ms.store(delay.count(), std::memory_order_relaxed);
}

// An error from reading the setting is passed back unchanged. An absent setting leaves the current
// pause, and a present one, zero included, is stored.
std::expected<void, std::string> set_first_step_delay_from_environment() {
  auto delay = milliseconds_test_setting("TARN_TEST_SEARCH_DELAY_MS", std::chrono::milliseconds(0));
  if (!delay) return std::unexpected(std::move(delay.error()));
  if (*delay) set_first_step_delay(**delay);
  return {};
}

LibResult<void> check_keyword_length(std::string_view keyword) {
  // Counts bytes, not characters: 1000 bytes pass and 1001 are refused, so 334 three-byte
  // characters already exceed it.
  if (keyword.size() > max_keyword_bytes) return std::unexpected(LibError::Msg{"关键词过长"});
  return {};
}

template <class Record>
LibResult<std::vector<Record>> search_with_watchdog(sql::Connection& conn, const SearchInstance<Record>& instance,
                                                    std::string_view keyword, std::uint64_t offset,
                                                    std::uint64_t limit) {
  std::string_view trimmed = text::trim(keyword);
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return std::vector<Record>{};
  // % and _ in the keyword are not escaped, so they stay wildcards; " ABC " becomes the pattern
  // "%abc%".
  std::string pattern = fmt::format("%{}%", text::to_lower(trimmed));
  // The log quotes the trimmed keyword with its case kept, cut by excerpt.
  TARN_TRACE(search_log_target, "Begin searching {} `{}`", instance.subject, log::excerpt(trimmed));
  auto start = std::chrono::steady_clock::now();

  auto title = read_query(conn, instance, 0, instance.title_query, pattern, limit, offset);
  if (!title) {
    LibError error(title.error());
    TARN_TRACE(search_log_target, "End searching {} `{}` by `{}` in {:.4f} seconds", instance.subject,
               log::excerpt(trimmed), error.text(), seconds_since(start));
    return std::unexpected(std::move(error));
  }
  std::vector<Record> rows = std::move(*title);
  // Only a page short of limit runs the alias query; limit 0 never does, since no size is below 0.
  // The alias query reads from the start with no offset, so later pages repeat alias rows.
  if (rows.size() < limit) {
    auto alias = read_query(conn, instance, 1, instance.alias_query, pattern, limit, std::nullopt);
    // An alias failure becomes the answer only when there are no title rows; otherwise it is
    // dropped with no log line of its own, and the end line reports success.
    if (!alias && rows.empty()) {
      LibError error(alias.error());
      TARN_TRACE(search_log_target, "End searching {} `{}` by `{}` in {:.4f} seconds", instance.subject,
                 log::excerpt(trimmed), error.text(), seconds_since(start));
      return std::unexpected(std::move(error));
    }
    if (alias) {
      rows.insert(rows.end(), std::make_move_iterator(alias->begin()), std::make_move_iterator(alias->end()));
      // Once the merged list reaches the limit it is cut to limit - 1 rows, with limit 0 counted
      // as 1: limit 10 with 3 title and 10 alias rows leaves 9, and limit 1 with one alias row
      // leaves none.
      if (rows.size() >= limit) {
        auto keep = static_cast<std::ptrdiff_t>(std::max<std::uint64_t>(limit, 1) - 1);
        rows.erase(rows.begin() + keep, rows.end());
      }
    }
  }
  // The logged count is taken before order_rows drops repeated ids, so it can exceed the number
  // answered: 9 logged against 7 answered in the mixed search.
  TARN_TRACE(search_log_target, "End searching {} `{}`: Found {} row{} in {:.4f} seconds", instance.subject,
             log::excerpt(trimmed), rows.size(), rows.size() == 1 ? "" : "s", seconds_since(start));
  order_rows(rows);
  return rows;
}

// The template is defined only in this file. These two explicit instantiations back the extern
// declarations in the header, and a new record type needs its own one here.
template LibResult<std::vector<Crawled>> search_with_watchdog(sql::Connection&, const SearchInstance<Crawled>&,
                                                              std::string_view, std::uint64_t, std::uint64_t);
template LibResult<std::vector<Detail>> search_with_watchdog(sql::Connection&, const SearchInstance<Detail>&,
                                                             std::string_view, std::uint64_t, std::uint64_t);

}  // namespace tarn::lib
