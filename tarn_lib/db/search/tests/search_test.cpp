// The keyword search on real, keyed video and resource databases in a temporary folder, run on the test
// thread as a reader of the pool would run it, with the search's log lines captured.
#include "tarn_lib/db/search/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/readers.hpp"
#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_lib/db/rsrc/worker.hpp"
#include "tarn_lib/db/tests/pages_read.hpp"
#include "tarn_lib/db/vod/request.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/tests/shaped_catalogue.hpp"
#include "util/log/log.hpp"
#include "util/testing/log_capture.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

// Collects the search's records for the life of the object.
struct LogCapture : tarn::testing::LogCapture {
  // Captures trace-level lines for the search's log target only, so each search adds its begin and
  // end lines.
  LogCapture() : tarn::testing::LogCapture(fmt::format("{}=trace", search_log_target)) {}
};

sql::Connection open_ready(const DatabaseSpec& spec) {
  auto conn = open_ready_database(spec);
  EXPECT_TRUE(conn) << conn.error().debug();
  return std::move(*conn);
}

// A record whose id orders by `ms`: record ids begin with their time.
Detail record(std::int64_t ms, std::string title, std::int64_t updated, std::string alias = {}) {
  // custom = 3 has bit 2 set (3 & 2 = 2), so the public instance shows the record unless a test
  // changes custom.
  Detail detail;
  detail.id = new_record_id(ms);
  detail.updated = updated;
  detail.custom = 3;
  detail.title = std::move(title);
  detail.data.alias = std::move(alias);
  return detail;
}

std::vector<RecordId> ids_of(const std::vector<Detail>& rows) {
  std::vector<RecordId> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

std::vector<std::string> titles_of(const std::vector<Detail>& rows) {
  std::vector<std::string> titles;
  for (const auto& row : rows) titles.push_back(row.title);
  return titles;
}

// A condition that takes about `iterations` steps of the engine, true in the end.
std::string busy_condition(std::int64_t iterations) {
  // count(*) over the recursive rows equals iterations, so for one or more iterations the
  // condition is true and only costs engine steps.
  return fmt::format(
      "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {}) SELECT count(*) FROM c) > 0",
      iterations);
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder changes before the connection opens, so the database files are made inside the
    // temporary folder; TearDown restores the old folder.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    vod_.emplace(open_ready(vod_db_spec));
  }
  void TearDown() override {
    // Both connections close before the working folder is restored.
    vod_.reset();
    rsrc_.reset();
    std::filesystem::current_path(old_);
  }

  sql::Connection& vod() { return *vod_; }
  // The resource database opens only for tests that use it.
  sql::Connection& rsrc() {
    if (!rsrc_) rsrc_.emplace(open_ready(rsrc_db_spec));
    return *rsrc_;
  }

  void insert(const std::vector<Detail>& details) {
    for (const auto& detail : details) {
      auto done = insert_detail(vod(), detail);
      ASSERT_TRUE(done) << done.error().text();
    }
  }

  std::vector<Detail> search(std::string_view keyword, std::uint64_t offset, std::uint64_t limit,
                             const SearchInstance<Detail>& instance = admin_detail_search) {
    // A failed search counts as a test failure and reads as an empty list.
    auto rows = search_with_watchdog(vod(), instance, keyword, offset, limit);
    EXPECT_TRUE(rows) << rows.error().debug();
    return rows ? std::move(*rows) : std::vector<Detail>{};
  }

  ::tarn::testing::TempDir dir_;
  std::filesystem::path old_;
  std::optional<sql::Connection> vod_;
  std::optional<sql::Connection> rsrc_;
};

TEST_F(SearchTest, BlankKeywordRunsNothingAndLogsNothing) {
  // Queries that fail whenever they run show that none ran.
  SearchInstance<Detail> broken = admin_detail_search;
  // Neither query can be prepared, so running either statement would turn the answer into an
  // error.
  broken.title_query = "no such query";
  broken.alias_query = "no such query";
  LogCapture log;
  // The last keyword holds only an ideographic space and a no-break space, so trim removes Unicode
  // white space, not only ASCII.
  for (std::string_view keyword : {"", "   ", "\t\n", "\u3000 \u00a0"}) {
    auto rows = search_with_watchdog(vod(), broken, keyword, 0, 10);
    ASSERT_TRUE(rows) << "keyword `" << keyword << "`: " << rows.error().debug();
    EXPECT_TRUE(rows->empty());
  }
  // Not even a begin line: the blank check comes before the first trace.
  EXPECT_TRUE(log.messages().empty());
}

// The engine's LIKE ends its pattern at a NUL: "\0" would match every record and "nu\0ll" act as "nu".
TEST_F(SearchTest, KeywordHoldingANulFindsNothing) {
  using namespace std::string_view_literals;
  insert({record(1, "null", 10), record(2, "nu", 20)});
  // Each form holds a NUL with or without other text around it; each is refused whole rather than
  // cut at the NUL.
  for (std::string_view keyword : {"\0"sv, "nu\0ll"sv, " \0 "sv}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(keyword)));
    EXPECT_TRUE(search(keyword, 0, 10).empty());
    EXPECT_TRUE(search(keyword, 0, 10, public_detail_search).empty());
  }
  // No statement runs for it, whichever the instance: queries that fail whenever they run show it.
  SearchInstance<Crawled> broken = crawled_search;
  broken.title_query = "no such query";
  auto crawled = search_with_watchdog(rsrc(), broken, "nu\0ll"sv, 0, 10);
  ASSERT_TRUE(crawled) << crawled.error().debug();
  EXPECT_TRUE(crawled->empty());
  // Without the NUL, "nu" finds both records, newest first, so the empty answers above come from
  // the NUL check and not from missing rows.
  EXPECT_EQ(titles_of(search("nu", 0, 10)), (std::vector<std::string>{"nu", "null"}));
}

TEST_F(SearchTest, KeywordIsTrimmedAndLowerCasedButLoggedAsTyped) {
  // " ABC " trims to "ABC" and becomes "%abc%"; lower(title) matches "abc one" and "ABCD", and
  // ABCD comes first with updated 40 against 10.
  insert({record(1, "abc one", 10), record(2, "xyz", 20), record(3, "école", 30), record(4, "ABCD", 40)});
  LogCapture log;
  EXPECT_EQ(titles_of(search(" ABC ", 0, 10)), (std::vector<std::string>{"ABCD", "abc one"}));
  // The keyword is lower-cased by the Unicode rules; the engine's lower() of the title only folds ASCII.
  EXPECT_EQ(titles_of(search("\u3000ÉCOLE\t", 0, 10)), (std::vector<std::string>{"école"}));
  auto lines = log.messages();
  // Two lines per search; each begin line shows the keyword trimmed but with its case kept.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Begin searching detail `ABC`");
  EXPECT_TRUE(lines[1].starts_with("End searching detail `ABC`: Found 2 rows in ")) << lines[1];
  EXPECT_EQ(lines[2], "Begin searching detail `ÉCOLE`");
}

TEST_F(SearchTest, LogLinesQuoteAtMostTwoHundredBytesOfTheKeyword) {
  LogCapture log;
  // A keyword at exactly the byte limit still runs here, since search_with_watchdog does not check
  // length; the excerpt keeps 200 bytes and adds an ellipsis.
  std::string keyword(max_keyword_bytes, 'k');
  search(keyword, 0, 10);
  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Begin searching detail `" + std::string(200, 'k') + "…`");
  EXPECT_TRUE(lines[1].starts_with("End searching detail `" + std::string(200, 'k') + "…`: Found 0 rows in "))
      << lines[1];
}

// Longer keywords are never searched: the request functions answer them at once.
TEST_F(SearchTest, RequestFunctionsRefuseAKeywordOverAThousandBytesUnsearched) {
  // One byte over the limit; each request function refuses it with the length message before
  // searching.
  std::string keyword(max_keyword_bytes + 1, 'k');
  auto refused = [](const auto& answer) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().debug(), R"(Msg("关键词过长"))");
  };
  refused(request_vod_search(admin_detail_search, keyword, 0, 10));
  refused(request_vod_search(public_detail_search, keyword, 0, 10));
  refused(request_crawled_search(keyword, 0, 10));
}

TEST_F(SearchTest, PercentAndUnderscoreAreWildcards) {
  // a%c holds a literal %, which the pattern a_c also matches, since _ stands for any one
  // character.
  insert({record(1, "abc", 1), record(2, "abbc", 2), record(3, "ac", 3), record(4, "a%c", 4)});
  struct Case {
    std::string_view keyword;
    std::set<std::string> titles;
  };
  // a_c needs exactly one character between a and c, giving abc and a%c; a%c takes any run, giving
  // all four; b_ needs b plus one more character, giving abc and abbc but not ac or a%c.
  for (const Case& c :
       {Case{"a_c", {"abc", "a%c"}}, Case{"a%c", {"abc", "abbc", "ac", "a%c"}}, Case{"b_", {"abc", "abbc"}}}) {
    auto titles = titles_of(search(c.keyword, 0, 10));
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()), c.titles) << "keyword " << c.keyword;
  }
}

TEST_F(SearchTest, LimitZeroAnswersNothingAndRunsNoAliasQuery) {
  // The alias "key too" would match if the alias query ran; with limit 0 the empty title page is
  // not short of 0.
  insert({record(1, "key", 1, "key too")});
  LogCapture log;
  EXPECT_TRUE(search("key", 0, 0).empty());
  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("End searching detail `key`: Found 0 rows in ")) << lines[1];
}

TEST_F(SearchTest, TitleQueryFillingThePageRunsNoAliasQuery) {
  // With limit 2 the title query fills the page, so "other" is not read through its alias; key b
  // (updated 7) comes before key a (updated 5).
  insert({record(1, "key a", 5), record(2, "key b", 7), record(3, "other", 9, "key alias")});
  auto rows = search("key", 0, 2);
  EXPECT_EQ(titles_of(rows), (std::vector<std::string>{"key b", "key a"}));
}

// Three title matches (two of them also alternative-title matches, sorting first in the alternative-title
// index) and eight more alternative-title matches.
class MixedSearchTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    // Updated values 100, 200, 300 and 1000 to 1007 make the alias-only records the newest.
    both_ = {record(1, "key t1", 100, "a key"), record(2, "key t2", 200, "b key")};
    title_only_ = record(3, "key t3", 300);
    for (int i = 0; i < 8; ++i)
      alias_only_.push_back(record(10 + i, fmt::format("other {}", i), 1000 + i, fmt::format("c key {}", i)));
    insert(both_);
    insert({title_only_});
    insert(alias_only_);
  }
  std::vector<Detail> both_;
  Detail title_only_;
  std::vector<Detail> alias_only_;
};

TEST_F(MixedSearchTest, ThirteenRowsAreCutToNineThenRepeatsDropped) {
  LogCapture log;
  // The title query gives t1, t2 and t3. Since 3 < 10 the alias query runs, and its LIMIT 10 gives
  // a key, b key and c key 0 to 7. The 13 rows reach the limit and are cut to 9, which the log
  // reports before the two repeats are dropped.
  auto rows = search("KEY", 0, 10);
  // 3 title rows and the first 6 alias rows (2 of them repeats): 7 records, newest first.
  std::vector<RecordId> expected = {alias_only_[3].id, alias_only_[2].id, alias_only_[1].id, alias_only_[0].id,
                                    title_only_.id,    both_[1].id,       both_[0].id};
  EXPECT_EQ(ids_of(rows), expected) << fmt::format("{}", fmt::join(titles_of(rows), ", "));
  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("End searching detail `KEY`: Found 9 rows in ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" seconds")) << lines[1];
  // Four decimals of seconds.
  auto seconds = lines[1].substr(lines[1].rfind(" in ") + 4);
  EXPECT_EQ(seconds.size(), std::string_view("0.0000 seconds").size()) << lines[1];
}

TEST_F(MixedSearchTest, SecondPageRepeatsTheAliasRows) {
  auto first = ids_of(search("key", 0, 10));
  // Offset 10 leaves the title query empty; the alias query, having no offset, again gives a key,
  // b key and c key 0 to 7, cut to 9, which drops c key 7.
  auto second = ids_of(search("key", 10, 10));
  // No title row is left on the second page; the alias query has no offset, so its rows start over.
  std::vector<RecordId> expected = {alias_only_[6].id, alias_only_[5].id, alias_only_[4].id,
                                    alias_only_[3].id, alias_only_[2].id, alias_only_[1].id,
                                    alias_only_[0].id, both_[1].id,       both_[0].id};
  EXPECT_EQ(second, expected);
  // Each alias-only record on the first page appears on the second page exactly once.
  for (const auto& detail : alias_only_) {
    if (std::ranges::count(first, detail.id) != 0) {
      EXPECT_EQ(std::ranges::count(second, detail.id), 1);
    }
  }
}

TEST_F(SearchTest, LimitOneWithOnlyAliasMatchesAnswersNothing) {
  // With limit 1 the empty title page runs the alias query, and its one row reaches the limit and
  // is cut to limit - 1 = 0 rows.
  insert({record(1, "other", 1, "key")});
  LogCapture log;
  EXPECT_TRUE(search("key", 0, 1).empty());
  EXPECT_TRUE(log.messages().at(1).starts_with("End searching detail `key`: Found 0 rows in ")) << log.messages().at(1);
}

TEST_F(SearchTest, OneRowIsReportedWithoutPlural) {
  // The end line says "row" for one and "rows" for any other count, zero included.
  insert({record(1, "key", 1)});
  LogCapture log;
  EXPECT_EQ(search("key", 0, 10).size(), 1u);
  EXPECT_TRUE(log.messages().at(1).starts_with("End searching detail `key`: Found 1 row in ")) << log.messages().at(1);
}

TEST_F(SearchTest, EqualUpdatedComesInAscendingIdOrder) {
  // Inserted out of id order: the id sort puts a, b and c in id order, and the stable sort by
  // updated keeps that order among the three 50s, behind d's 60.
  insert({record(3, "key c", 50), record(1, "key a", 50), record(4, "key d", 60), record(2, "key b", 50)});
  EXPECT_EQ(titles_of(search("key", 0, 10)), (std::vector<std::string>{"key d", "key a", "key b", "key c"}));
}

TEST_F(SearchTest, PublicSearchLeavesOutHiddenRecordsAndMinors) {
  // hidden has custom 1, and 1 & 2 = 0, so the public instance skips it; minor and alias_minor
  // name a major, which the public queries exclude through both the title and the alias query.
  auto shown = record(1, "key shown", 1);
  auto hidden = record(2, "key hidden", 2);
  hidden.custom = 1;
  auto minor = record(3, "key minor", 3);
  minor.meta.major = Major{shown.id.text()};
  auto alias_minor = record(4, "other", 4, "key");
  alias_minor.meta.major = Major{shown.id.text()};
  // thumbnail_only has a thumbnail and no poster, so reading it shows the fallback.
  auto thumbnail_only = record(5, "key poster", 5);
  thumbnail_only.data.thumbnail = "t.jpg";
  insert({shown, hidden, minor, alias_minor, thumbnail_only});

  EXPECT_EQ(titles_of(search("key", 0, 10, public_detail_search)),
            (std::vector<std::string>{"key poster", "key shown"}));
  // The admin instance sees all five, "other" through its alias, ordered by updated from 5 down to
  // 1.
  EXPECT_EQ(titles_of(search("key", 0, 10, admin_detail_search)),
            (std::vector<std::string>{"key poster", "other", "key minor", "key hidden", "key shown"}));
  // Every record answered has had the poster fallback.
  auto rows = search("poster", 0, 10, public_detail_search);
  ASSERT_EQ(rows.size(), 1u);
  // After the fallback, poster holds the thumbnail's value and thumbnail is empty.
  EXPECT_EQ(rows[0].data.poster, "t.jpg");
  EXPECT_EQ(rows[0].data.thumbnail, "");
}

TEST_F(SearchTest, LimitOrOffsetAboveTheSignedRangeFails) {
  insert({record(1, "key", 1)});
  // 2^63 and above do not fit the engine's signed 64-bit integer, so binding fails with a
  // conversion error whether the value is the limit or the offset, before any row is stepped.
  for (auto [offset, limit] : {std::pair<std::uint64_t, std::uint64_t>{0, std::uint64_t{1} << 63},
                               {std::uint64_t{1} << 63, 10},
                               {0, ~std::uint64_t{0}}}) {
    auto rows = search_with_watchdog(vod(), admin_detail_search, "key", offset, limit);
    ASSERT_FALSE(rows) << offset << " " << limit;
    ASSERT_NE(rows.error().database(), nullptr);
    EXPECT_EQ(rows.error().database()->kind, sql::SqlError::Kind::ToSqlConversion);
  }
}

TEST_F(SearchTest, InterruptedTitleQueryAnswersTheInterrupt) {
  insert({record(1, "key", 1)});
  SearchInstance<Detail> slow = admin_detail_search;
  // Only the interrupt ends this query in reasonable time.
  std::string query = fmt::format(
      "INDEXED BY \"vod_detail_lower_title_idx\"\nWHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 AND {} "
      "LIMIT ?2 OFFSET ?3;",
      busy_condition(10'000'000'000));
  slow.title_query = query;
  // Ten billion steps take far longer than 50 ms, so only the deadline can end the query.
  slow.budget_ms = 50;
  LogCapture log;
  auto rows = search_with_watchdog(vod(), slow, "key", 0, 10);
  ASSERT_FALSE(rows);
  ASSERT_NE(rows.error().database(), nullptr) << rows.error().debug();
  EXPECT_TRUE(rows.error().database()->is_interrupt()) << rows.error().debug();
  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  // In place of a row count, the end line names the error text, "interrupted".
  EXPECT_TRUE(lines[1].starts_with("End searching detail `key` by `interrupted` in ")) << lines[1];
  // The interrupt has no effect on what runs next.
  EXPECT_EQ(search("key", 0, 10).size(), 1u);
}

TEST_F(SearchTest, InterruptedAliasQueryKeepsTheTitleRows) {
  // Four title rows fall short of 10, so the alias query runs with half of 100 ms and is
  // interrupted; the four title rows are still answered and logged.
  insert({record(1, "key 1", 1), record(2, "key 2", 2), record(3, "key 3", 3), record(4, "key 4", 4),
          record(5, "other", 5, "key")});
  SearchInstance<Detail> slow = admin_detail_search;
  std::string query = fmt::format(
      "INDEXED BY \"vod_detail_lower_alias_idx\"\n"
      "WHERE lower(concat_ws(' ', \"data\" ->> '$.alias', \"data\" ->> '$.subtitle')) LIKE ?1\n"
      "AND (\"data\" ->> '$.alias' IS NOT NULL OR \"data\" ->> '$.subtitle' IS NOT NULL)\n"
      "AND \"deleted\" = 0 AND {} LIMIT ?2;",
      busy_condition(10'000'000'000));
  slow.alias_query = query;
  slow.budget_ms = 100;
  LogCapture log;
  auto rows = search_with_watchdog(vod(), slow, "key", 0, 10);
  ASSERT_TRUE(rows) << rows.error().debug();
  EXPECT_EQ(titles_of(*rows), (std::vector<std::string>{"key 4", "key 3", "key 2", "key 1"}));
  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("End searching detail `key`: Found 4 rows in ")) << lines[1];
}

// Sets the pause before each query's first step for the life of the object.
struct FirstStepDelay {
  // The destructor sets the pause back to zero, so later searches run without it.
  explicit FirstStepDelay(std::chrono::milliseconds delay) { set_first_step_delay(delay); }
  ~FirstStepDelay() { set_first_step_delay(std::chrono::milliseconds(0)); }
};

// The engine forgets an interrupt that arrives while none of the connection's statements runs, so a budget
// spent before the first step must still end the query. The queries below take millions of steps, far more
// than the engine runs between two looks at the deadline, and their first step comes only after the budget.
TEST_F(SearchTest, BudgetSpentBeforeTheFirstStepStillEndsTheQuery) {
  // Both records match: key by its title, other by its alias.
  insert({record(1, "key", 1), record(2, "other", 2, "key alias")});
  const std::string busy = busy_condition(300'000);
  SearchInstance<Detail> slow_title = admin_detail_search;
  std::string title_query = fmt::format(
      "INDEXED BY \"vod_detail_lower_title_idx\"\nWHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 AND {} "
      "LIMIT ?2 OFFSET ?3;",
      busy);
  slow_title.title_query = title_query;
  slow_title.budget_ms = 20;
  SearchInstance<Detail> slow_alias = admin_detail_search;
  std::string alias_query = fmt::format(
      "INDEXED BY \"vod_detail_lower_alias_idx\"\n"
      "WHERE lower(concat_ws(' ', \"data\" ->> '$.alias', \"data\" ->> '$.subtitle')) LIKE ?1\n"
      "AND (\"data\" ->> '$.alias' IS NOT NULL OR \"data\" ->> '$.subtitle' IS NOT NULL)\n"
      "AND \"deleted\" = 0 AND {} LIMIT ?2;",
      busy);
  slow_alias.alias_query = alias_query;
  slow_alias.budget_ms = 40;  // the alias query's share is 20 ms
  {
    // The 60 ms pause outlasts both 20 ms shares before the first step. slow_title's title query
    // ends interrupted. slow_alias's plain title query finds key, and then its alias query is
    // interrupted and dropped.
    FirstStepDelay delay(std::chrono::milliseconds(60));
    LogCapture log;
    auto rows = search_with_watchdog(vod(), slow_title, "key", 0, 10);
    ASSERT_FALSE(rows) << rows->size() << " rows answered";
    ASSERT_NE(rows.error().database(), nullptr) << rows.error().debug();
    EXPECT_TRUE(rows.error().database()->is_interrupt()) << rows.error().debug();
    EXPECT_TRUE(log.messages().at(1).starts_with("End searching detail `key` by `interrupted` in "))
        << log.messages().at(1);
    // An interrupted alias query leaves the title rows.
    auto title_rows = search_with_watchdog(vod(), slow_alias, "key", 0, 10);
    ASSERT_TRUE(title_rows) << title_rows.error().debug();
    EXPECT_EQ(titles_of(*title_rows), (std::vector<std::string>{"key"}));
  }
  // The same queries with their first step in time find both records: the budget alone ended them above.
  slow_title.budget_ms = slow_alias.budget_ms = 600'000;
  for (const auto* instance : {&slow_title, &slow_alias})
    EXPECT_EQ(titles_of(search("key", 0, 10, *instance)), (std::vector<std::string>{"other", "key"}));
}

// A budget that runs out just as its query ends must not interrupt whatever the connection runs next.
TEST_F(SearchTest, WriteRightAfterASearchIsNeverInterrupted) {
  std::vector<Detail> details;
  // 300 records with updated 0 to 299; with limit 1 the title query fills the page, so no alias
  // query runs.
  for (int i = 0; i < 300; ++i) details.push_back(record(i + 1, fmt::format("key {}", i), i));
  insert(details);
  SearchInstance<Detail> timed = admin_detail_search;
  std::string query = fmt::format(
      "INDEXED BY \"vod_detail_lower_title_idx\"\nWHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 AND {} "
      "LIMIT ?2 OFFSET ?3;",
      busy_condition(20'000));
  timed.title_query = query;
  int interrupted = 0;
  for (int i = 0; i < 1000; ++i) {
    // Budgets around the query's own time, so that they run out before, during and after its end.
    timed.budget_ms = static_cast<std::uint64_t>(i % 6);
    auto rows = search_with_watchdog(vod(), timed, "key", 0, 1);
    if (!rows) {
      ASSERT_NE(rows.error().database(), nullptr) << rows.error().debug();
      ASSERT_TRUE(rows.error().database()->is_interrupt()) << rows.error().debug();
      ++interrupted;
    }
    // Each round raises every row's modified by one; an interrupt carried over from the search
    // would fail this write.
    auto written = vod().execute_batch("UPDATE \"vod_detail\" SET \"modified\" = \"modified\" + 1;");
    ASSERT_TRUE(written) << "write " << i << " failed: " << written.error().text();
  }
  // After 1000 rounds the check expects the smallest modified to be 1000, so no round's write was
  // lost.
  auto stmt = vod().prepare("SELECT min(\"modified\") FROM \"vod_detail\";");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_int64(0).value_or(-1), 1000);
  // The interrupted count depends on timing, so it is printed, not checked.
  std::cout << interrupted << " of 1000 searches were interrupted\n";
}

TEST_F(SearchTest, EachQueryUsesItsNamedIndex) {
  struct Case {
    std::string_view name;
    std::string_view columns;
    std::string_view table;
    std::string_view query;
    std::string_view index;
  };
  const Case cases[] = {
      {"crawled title", crawled_search.columns, crawled_search.table, crawled_search.title_query,
       "rsrc_crawled_lower_title_idx"},
      {"crawled alias", crawled_search.columns, crawled_search.table, crawled_search.alias_query,
       "rsrc_crawled_lower_alias_idx"},
      {"admin title", admin_detail_search.columns, admin_detail_search.table, admin_detail_search.title_query,
       "vod_detail_lower_title_idx"},
      {"admin alias", admin_detail_search.columns, admin_detail_search.table, admin_detail_search.alias_query,
       "vod_detail_lower_alias_idx"},
      {"public title", public_detail_search.columns, public_detail_search.table, public_detail_search.title_query,
       "vod_detail_public_lower_title_idx"},
      {"public alias", public_detail_search.columns, public_detail_search.table, public_detail_search.alias_query,
       "vod_detail_public_lower_alias_idx"},
  };
  for (const Case& c : cases) {
    // Only the crawled instance uses the resource database, chosen by its table name.
    sql::Connection& conn = c.table == "rsrc_crawled" ? rsrc() : vod();
    // Each row of EXPLAIN QUERY PLAN carries its detail text in column 3, where an index in use
    // reads INDEX followed by its name.
    auto stmt = conn.prepare(fmt::format("EXPLAIN QUERY PLAN SELECT {} FROM \"{}\" {}", c.columns, c.table, c.query));
    ASSERT_TRUE(stmt) << c.name << ": " << stmt.error().text();
    std::string plan;
    while (stmt->step().value_or(false)) plan += stmt->column_text(3).value_or("?") + "\n";
    EXPECT_NE(plan.find(fmt::format("INDEX {}", c.index)), std::string::npos) << c.name << ":\n" << plan;
  }
}

TEST_F(SearchTest, PublicSearchAnswersAsOverTheIndexesOfEveryLiveRecord) {
  // Case by case, the answers must equal those of the instance public_search_over_live_indexes
  // returns, run on the same data.
  insert(testing::shaped_catalogue());
  const SearchInstance<Detail> before = testing::public_search_over_live_indexes();
  std::size_t full_pages = 0;
  std::size_t empty = 0;
  for (const auto& [keyword, offset, limit] : testing::shaped_searches()) {
    SCOPED_TRACE(fmt::format("`{}` offset {} limit {}", keyword, offset, limit));
    auto rows = search(keyword, offset, limit, public_detail_search);
    auto expected = search(keyword, offset, limit, before);
    EXPECT_EQ(rows, expected) << fmt::format("{}\nexpected\n{}", fmt::join(titles_of(rows), ", "),
                                             fmt::join(titles_of(expected), ", "));
    // These counts only check that the cases reach both full pages and empty answers.
    full_pages += rows.size() == limit;
    empty += rows.empty();
  }
  // The cases reach full pages, pages mixed with alternative titles, and empty answers.
  EXPECT_GE(full_pages, 10u);
  EXPECT_GE(empty, 8u);
}

TEST_F(SearchTest, PublicSearchReadsNoRowItLeavesOut) {
  // 300 matches of which 2 public majors.
  std::vector<Detail> records;
  // Every even record also carries the alias "key alias", so the alias query has matches too.
  for (int i = 0; i < 300; ++i)
    records.push_back(record(i + 1, fmt::format("key {}", i), i, i % 2 == 0 ? "key alias" : ""));
  insert(testing::rows_for_read_counts(std::move(records), {101, 200}));
  auto pages_searched = [&](const SearchInstance<Detail>& instance) {
    auto conn = testing::cold_connection(vod_db_spec);
    std::vector<Detail> rows;
    // pages_read measures the search on a cold connection; both instances must answer the same two
    // records.
    int pages = testing::pages_read(conn, [&] { rows = search_with_watchdog(conn, instance, "key", 0, 20).value(); });
    EXPECT_EQ(titles_of(rows), (std::vector<std::string>{"key 200", "key 101"}));
    return pages;
  };
  // The two rows shown, the path to them and the index pages.
  EXPECT_LE(pages_searched(public_detail_search), 16);
  // Over the indexes of every live record each match's row is read: the count sees row reads.
  EXPECT_GE(pages_searched(testing::public_search_over_live_indexes()), 200);
}

TEST_F(SearchTest, CrawledSearchRunsOnAReaderOfTheResourceDatabase) {
  auto site = new_record_id(1);
  // Every item shares one site id and may carry a subtitle, which the crawled alias query reads.
  auto item = [&](std::int64_t ms, std::string title, std::int64_t updated, std::string subtitle) {
    Crawled crawled;
    crawled.id = new_record_id(ms);
    crawled.updated = updated;
    crawled.title = std::move(title);
    crawled.code = std::to_string(ms);
    crawled.site_id = site;
    crawled.meta.subtitle = std::move(subtitle);
    return crawled;
  };
  for (const auto& crawled : {item(1, "Key One", 10, ""), item(2, "other", 20, "the key"), item(3, "none", 30, "")}) {
    auto done = insert_crawled(rsrc(), crawled);
    ASSERT_TRUE(done) << done.error().text();
  }
  auto readers = ReaderPool::open(rsrc_db_spec, 1);
  ASSERT_TRUE(readers) << readers.error().debug();
  LogCapture log;
  // " KEY" trims to KEY: "Key One" matches by title and "other" by its subtitle "the key". The 2
  // rows stay under 10, and other, updated 20, comes first.
  auto answer =
      (*readers)->read([](sql::Connection& conn) { return search_with_watchdog(conn, crawled_search, " KEY", 0, 10); });
  ASSERT_TRUE(answer) << answer.error().debug();
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_EQ((*answer)[0].title, "other");
  EXPECT_EQ((*answer)[1].title, "Key One");
  EXPECT_EQ(log.messages().at(0), "Begin searching crawled `KEY`");
}

}  // namespace
}  // namespace tarn::lib
