// The keyword search within a time budget: one routine over the titles and then, when they did not fill
// the page, over the alternative titles, each statement ending as interrupted once its share of the budget
// is spent, however late its first step comes. Three instances fix the table, the queries and the budget:
// crawled items, video records for the admin area and for the public pages. The request functions run it
// on the databases' readers (readers.hpp), not on their workers.
//
// Runs on the thread that holds the connection, and uses no other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"

namespace tarn::lib {

// Every search logs under this target, whichever database it runs on.
inline constexpr std::string_view search_log_target = "tarn_lib::db::vod::detail_msg";

// The longest keyword the search request functions send on. No title is near it, while the engine gives up
// on a LIKE pattern of some 50,000 bytes only after holding its worker for most of a second.
inline constexpr std::size_t max_keyword_bytes = 1000;

// `LibError::Msg` "关键词过长" for a keyword over `max_keyword_bytes`.
LibResult<void> check_keyword_length(std::string_view keyword);

// Test hook: a pause after each query is prepared and before its first step, so that a test can let the
// budget run out before the engine starts. None in normal use. Safe from any thread.
void set_first_step_delay(std::chrono::milliseconds delay);
// The pause TARN_TEST_SEARCH_DELAY_MS sets, taken by the program at start: a whole number of milliseconds up
// to an hour; another value is refused with a message naming the variable, and nothing is set.
std::expected<void, std::string> set_first_step_delay_from_environment();

template <class Record>
struct SearchInstance {
  std::string_view subject;  // the word the log lines use: "crawled", "detail"
  std::string_view table;
  std::string_view columns;  // the select list `read_row` reads
  // Reads one row as the caller will see it (the video instances apply the poster fallback here).
  sql::Result<Record> (*read_row)(const sql::Statement&);
  // The title query may run this long; the alias query half of it.
  std::uint64_t budget_ms;
  // After "SELECT <columns> FROM "<table>" ": ?1 the pattern, ?2 the limit, ?3 the offset.
  std::string_view title_query;
  // The same over the alternative titles, without an offset: ?1 the pattern, ?2 the limit.
  std::string_view alias_query;
};

extern const SearchInstance<Crawled> crawled_search;
extern const SearchInstance<Detail> admin_detail_search;
extern const SearchInstance<Detail> public_detail_search;

// Records whose lower-cased title, or failing a full page whose alternative titles, contain the keyword
// (trimmed and lower-cased; "%" and "_" keep their LIKE meaning), each once, newest `updated` first, equal
// `updated` by ascending id. A blank keyword, or one holding a NUL character (the engine's LIKE would end
// the pattern there), answers nothing without running a statement or logging. A failed or
// interrupted title query is the error (`LibError::Database`, whose engine error says "interrupted" when
// the budget ran out); a failed alias query is dropped when the title query found rows.
template <class Record>
LibResult<std::vector<Record>> search_with_watchdog(sql::Connection& conn, const SearchInstance<Record>& instance,
                                                    std::string_view keyword, std::uint64_t offset,
                                                    std::uint64_t limit);

extern template LibResult<std::vector<Crawled>> search_with_watchdog(sql::Connection&, const SearchInstance<Crawled>&,
                                                                     std::string_view, std::uint64_t, std::uint64_t);
extern template LibResult<std::vector<Detail>> search_with_watchdog(sql::Connection&, const SearchInstance<Detail>&,
                                                                    std::string_view, std::uint64_t, std::uint64_t);

}  // namespace tarn::lib
