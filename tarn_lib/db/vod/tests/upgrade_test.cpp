// Video database files of the older versions, made as files of each version were, holding a catalogue of
// series, opened by this program.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/vod/schema.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/tests/shaped_catalogue.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::lib {
namespace {

// Runs the query and keeps the first column of each row as text, with SQL NULL written as the word
// NULL. A failed prepare counts as a test failure and gives an empty list. Stepping stops at the
// first step that fails or finds no row, because value_or(false) treats an error like the end.
std::vector<std::string> strings(sql::Connection& conn, std::string_view sql) {
  std::vector<std::string> values;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().text();
  if (!stmt) return values;
  while (stmt->step().value_or(false)) values.push_back(stmt->column_optional_text(0).value().value_or("NULL"));
  return values;
}

// Every row as stored, the JSON columns as their stored bytes.
std::vector<std::string> stored_rows(sql::Connection& conn) {
  // Each row's columns are joined by '|' in id order, so two lists are equal only if every row and
  // column matches. Hex of the JSON columns compares their exact stored bytes, not a re-encoded
  // value.
  return strings(conn,
                 "SELECT concat_ws('|', hex(\"id\"), \"deleted\", \"modified\", \"created\", \"updated\", \"custom\", "
                 "\"title\", hex(\"meta\"), hex(\"data\")) FROM \"vod_detail\" ORDER BY \"id\";");
}

std::vector<std::string> schema(sql::Connection& conn) {
  // One line per schema object, with its name and create statement, ordered by name. A later open
  // can then be compared with an earlier one for any change.
  return strings(conn, "SELECT concat_ws(': ', \"name\", \"sql\") FROM sqlite_schema ORDER BY \"name\";");
}

std::vector<std::string> versions(sql::Connection& conn) {
  // One entry per version row, in id order, so the list reads as the history of the versions the
  // file has recorded.
  return strings(conn, "SELECT CAST(\"version\" AS TEXT) FROM \"tarn_vod_tables_version\" ORDER BY \"id\";");
}

// Runs every shaped search in turn and keeps one list of rows per search, in the order
// shaped_searches gives. A failing search counts as a test failure and stands as an empty list, so
// later lists keep their positions.
std::vector<std::vector<Detail>> answers(sql::Connection& conn, const SearchInstance<Detail>& instance) {
  std::vector<std::vector<Detail>> all;
  for (const auto& [keyword, offset, limit] : testing::shaped_searches()) {
    auto rows = search_with_watchdog(conn, instance, keyword, offset, limit);
    EXPECT_TRUE(rows) << keyword << ": " << rows.error().debug();
    all.push_back(rows.value_or(std::vector<Detail>{}));
  }
  return all;
}

// Each test works inside its own temporary directory. SetUp saves the working directory it found,
// and TearDown goes back to it.
class VodUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_); }

  ::tarn::testing::TempDir dir_;
  std::filesystem::path old_;
};

// A file of each older version, made as files of that version were (the create script and the upgrades up
// to it), holding the catalogue; then opened by this program.
TEST_F(VodUpgradeTest, AnOlderFileIsUpgradedKeepsEveryRecordAndAnswersAsBefore) {
  // A file at version v is made from the create script plus the first v-1 upgrades. The loop
  // therefore runs from 1 up to the count of upgrades, and each file is older than the current
  // spec.
  const std::span<const std::string_view> upgrades = vod_db_spec.upgrades;
  for (std::size_t version = 1; version <= upgrades.size(); ++version) {
    SCOPED_TRACE(fmt::format("version {}", version));
    // Each version gets a fresh folder, made the working directory. Each older file is then
    // created anew instead of the previous iteration's file being reopened.
    const auto folder = dir_.path() / fmt::format("version-{}", version);
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);
    DatabaseSpec older = vod_db_spec;
    // For version 1 this keeps no upgrades, so only the create script runs.
    older.upgrades = upgrades.first(version - 1);

    std::vector<std::string> versions_before;
    std::vector<std::string> rows_before;
    std::vector<std::vector<Detail>> searches_before;
    std::vector<std::vector<Detail>> latest_before;
    {
      // This connection lives only in this block, so it is closed before the current spec opens
      // the same file.
      auto conn = open_ready_database(older);
      ASSERT_TRUE(conn) << conn.error().debug();
      for (const Detail& detail : testing::shaped_catalogue()) {
        auto inserted = insert_detail(*conn, detail);
        ASSERT_TRUE(inserted) << inserted.error().text();
      }
      // Read right after the inserts, so what the upgrade must keep is exactly what the older
      // version stored.
      versions_before = versions(*conn);
      ASSERT_EQ(versions_before.back(), std::to_string(version));
      rows_before = stored_rows(*conn);
      // These lists come from searches over the indexes the older file has. After the upgrade, the
      // real public_detail_search must give the same lists.
      searches_before = answers(*conn, testing::public_search_over_live_indexes());
      latest_before = testing::public_latest_answers(*conn, testing::public_latest_over_live_index);
      // The public latest list names an index that neither older version has, the public search one that
      // version 1 lacks.
      EXPECT_EQ(search_with_watchdog(*conn, public_detail_search, "长河", 0, 20).has_value(), version >= 2);
      VodWorker worker;
      // A fresh worker's public latest request, at offset 0 and limit 110, must fail on either
      // older file.
      EXPECT_FALSE(testing::public_latest(worker, *conn, {0, 110}));
    }

    // Opening with the full spec must add exactly one version row, "3", after the rows the older
    // file had.
    std::vector<std::string> versions_after = versions_before;
    versions_after.push_back("3");
    std::vector<std::string> schema_after;
    {
      // Opens the same file with the current spec, which must bring it to the current version.
      auto conn = open_ready_database(vod_db_spec);
      ASSERT_TRUE(conn) << conn.error().debug();
      EXPECT_EQ(versions(*conn), versions_after);
      // Compared byte for byte: the upgrade must leave every stored row untouched.
      EXPECT_EQ(stored_rows(*conn), rows_before);
      // Only indexes that have a create statement are taken, which leaves out SQLite's automatic
      // indexes, whose sql is NULL. The query has no order, so the names are compared as a set.
      auto indexes =
          strings(*conn, "SELECT \"name\" FROM sqlite_schema WHERE \"type\" = 'index' AND \"sql\" IS NOT NULL;");
      EXPECT_EQ(std::set<std::string>(indexes.begin(), indexes.end()),
                (std::set<std::string>{"vod_detail_modified_idx", "vod_detail_created_idx", "vod_detail_updated_idx",
                                       "vod_detail_lower_title_idx", "vod_detail_lower_alias_idx",
                                       "vod_detail_normalized_title_idx", "vod_detail_hash_dedup_title_idx",
                                       "vod_detail_major_id_idx", "vod_detail_global_id_idx",
                                       "vod_detail_public_lower_title_idx", "vod_detail_public_lower_alias_idx",
                                       "vod_detail_public_updated_idx"}));
      // The same shaped searches, now run through the real public search, must give the lists the
      // older file gave.
      EXPECT_EQ(answers(*conn, public_detail_search), searches_before);
      EXPECT_EQ(testing::public_latest_answers(*conn), latest_before);
      // Kept so that the next open can be checked for any change to a schema object.
      schema_after = schema(*conn);
    }

    // A second start changes nothing.
    auto again = open_ready_database(vod_db_spec);
    ASSERT_TRUE(again) << again.error().debug();
    // The version list stays as the upgrade left it, with no second "3".
    EXPECT_EQ(versions(*again), versions_after);
    EXPECT_EQ(schema(*again), schema_after);
    EXPECT_EQ(stored_rows(*again), rows_before);
  }
}

}  // namespace
}  // namespace tarn::lib
