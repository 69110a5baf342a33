/*
 * Exercises the video record statements against a fresh database from the `VodDbTest` fixture,
 * through its `conn()`, `exec` and `query_text`. Records go in through `insert_detail` and come
 * back through `get_detail`, `select_detail` and the list helpers, which are compared field for
 * field. Reading selects show the poster fallback, while `Loaded::AsStored` and the raw row do
 * not. The failure tests show that bad parameters, unmappable rows and unwritable values fail as
 * errors instead of returning partial results.
 */
#include "tarn_lib/db/vod/statements.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "tarn_lib/db/vod/tests/generate.hpp"
#include "tarn_lib/db/vod/tests/vod_db.hpp"
#include "util/misc/time.hpp"

namespace tarn::lib {
namespace {

using StatementsTest = testing::VodDbTest;

// No deleted filter, unlike `get_detail`, so tests can read back soft-deleted rows.
constexpr std::string_view any_by_id = "WHERE \"id\" = ?1";

// Only id, times, `custom` and title are set, so meta and data stay empty. `custom` 3 carries bit
// 2, the bit the public filters test.
Detail sample(std::string title) {
  Detail detail;
  detail.id = new_record_id(now_millis());
  detail.created = 5;
  detail.updated = 6;
  detail.custom = 3;
  detail.title = std::move(title);
  return detail;
}

// Any edit to the create script changes its length and fails this check, so the schema is changed
// on purpose only.
TEST(VodSchemaTest, ScriptIsPinned) {
  EXPECT_EQ(vod_create_script.size(), 1662u);
  EXPECT_EQ(vod_db_spec.file_name, "tarn_vod.db");
  EXPECT_EQ(vod_db_spec.version_table, "tarn_vod_tables_version");
  EXPECT_EQ(vod_db_spec.key_variable, "TARN_VOD_DB_KEY");
  EXPECT_EQ(vod_db_spec.default_key.size(), 32u);
}

TEST_F(StatementsTest, ANewFileHasTheTableItsNineIndexesAndThePublicQueriesThree) {
  // SQLite's automatic indexes have NULL `sql`, so only declared indexes are listed: twelve names
  // in all.
  auto stmt = conn().prepare("SELECT \"name\" FROM sqlite_master WHERE \"type\" = 'index' AND \"sql\" IS NOT NULL;");
  ASSERT_TRUE(stmt);
  std::set<std::string> names;
  while (stmt->step().value()) names.insert(stmt->column_text(0).value());
  EXPECT_EQ(names, (std::set<std::string>{"vod_detail_modified_idx", "vod_detail_created_idx", "vod_detail_updated_idx",
                                          "vod_detail_lower_title_idx", "vod_detail_lower_alias_idx",
                                          "vod_detail_normalized_title_idx", "vod_detail_hash_dedup_title_idx",
                                          "vod_detail_major_id_idx", "vod_detail_global_id_idx",
                                          "vod_detail_public_lower_title_idx", "vod_detail_public_lower_alias_idx",
                                          "vod_detail_public_updated_idx"}));
}

// An empty record must store its meta and data as `{}` objects, not as NULL, and the read-back
// must equal the record.
TEST_F(StatementsTest, EmptyRecordIsStoredAsEmptyObjectsAndReadsBackEqual) {
  Detail detail = sample("t");
  ASSERT_EQ(insert_detail(conn(), detail).value(), 1);
  EXPECT_EQ(query_text("SELECT \"meta\" ->> '$' FROM \"vod_detail\";"), "{}");
  EXPECT_EQ(query_text("SELECT \"data\" ->> '$' FROM \"vod_detail\";"), "{}");
  auto back = get_detail(conn(), detail.id);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, detail);
}

TEST_F(StatementsTest, GeneratedRecordsReadBackFromTheTable) {
  // A fixed seed makes the 400 records the same on every run.
  testing::RecordGenerator generate(42);
  for (int i = 0; i < 400; ++i) {
    Detail detail = generate.detail();
    auto inserted = insert_detail(conn(), detail);
    ASSERT_TRUE(inserted) << inserted.error().debug();
    auto back = select_detail(conn(), any_by_id, detail.id);
    ASSERT_TRUE(back) << back.error().debug();
    // Selects apply the poster fallback, so the expected record is given it before the comparison.
    apply_poster_fallback(detail);
    ASSERT_EQ(*back, detail) << "data: " << data_to_json(detail.data).value();
  }
}

TEST_F(StatementsTest, UpdateSetsModifiedAndRewritesDeletedRowsToo) {
  Detail detail = sample("old");
  // Any nonzero `deleted` makes the row not live, so `get_detail` misses it while `update_detail`
  // still rewrites it.
  detail.deleted = 9;
  ASSERT_TRUE(insert_detail(conn(), detail));
  EXPECT_FALSE(get_detail(conn(), detail.id)) << "a deleted record is not live";
  detail.title = "new";
  detail.meta.major = Major{"m"};
  std::int64_t before = now_millis();
  ASSERT_EQ(update_detail(conn(), detail).value(), 1);
  // `update_detail` stamps `modified` into the passed record itself, which is why the full
  // comparison below holds.
  EXPECT_GE(detail.modified, before);
  auto back = select_detail(conn(), any_by_id, detail.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, detail);

  Detail missing = sample("none");
  // An update whose id has no row changes 0 rows and does not fail.
  EXPECT_EQ(update_detail(conn(), missing).value(), 0);
}

TEST_F(StatementsTest, GetOfAMissingIdIsNoRows) {
  auto got = get_detail(conn(), new_record_id(1));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_no_rows());
  EXPECT_EQ(got.error().text(), "Query returned no rows");
}

TEST_F(StatementsTest, SelectsApplyThePosterFallbackButTheRowStaysAsStored) {
  // With no poster, reads move the thumbnail into the poster and leave the thumbnail empty. `both`
  // has a poster, so it is left as it is.
  Detail swapped = sample("a");
  swapped.data.thumbnail = "thumb";
  Detail both = sample("b");
  both.data.poster = "p";
  both.data.thumbnail = "t";
  ASSERT_TRUE(insert_detail(conn(), swapped));
  ASSERT_TRUE(insert_detail(conn(), both));

  auto one = get_detail(conn(), swapped.id);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->data.poster, "thumb");
  EXPECT_EQ(one->data.thumbnail, "");
  // Ordered by title, "a" comes before "b".
  auto list = select_details(conn(), "WHERE \"deleted\" = ?1 ORDER BY \"title\" LIMIT ?2", 0, 10);
  ASSERT_TRUE(list) << list.error().debug();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].data.poster, "thumb");
  EXPECT_EQ((*list)[1].data.poster, "p");
  EXPECT_EQ((*list)[1].data.thumbnail, "t");
  auto by_text = select_details_by_text(conn(), "WHERE \"title\" = ?1", "a");
  ASSERT_TRUE(by_text);
  ASSERT_EQ(by_text->size(), 1u);
  EXPECT_EQ((*by_text)[0].data.poster, "thumb");

  // The row itself is unchanged, and the plain row mapping does not swap.
  EXPECT_EQ(query_text("SELECT \"data\" ->> '$' FROM \"vod_detail\" WHERE \"title\" = 'a';"),
            R"({"thumbnail":"thumb"})");
  auto stmt = conn().prepare(fmt::format("SELECT {} FROM \"vod_detail\" WHERE \"title\" = 'a';", detail_columns));
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(map_detail_row(*stmt).value().data.thumbnail, "thumb");

  // Loaded to be written back, a record comes as stored.
  EXPECT_EQ(get_detail(conn(), swapped.id, Loaded::AsStored).value().data.thumbnail, "thumb");
  auto stored = select_details_by_text(conn(), "WHERE \"title\" = ?1", "a", Loaded::AsStored);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at(0).data.thumbnail, "thumb");
}

TEST_F(StatementsTest, SelectFailuresTable) {
  ASSERT_TRUE(insert_detail(conn(), sample("x")));
  // Values above the signed range fail before the statement runs.
  auto too_big = select_details(conn(), "LIMIT ?1 OFFSET ?2", 9223372036854775808ull, 0);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, sql::SqlError::Kind::ToSqlConversion);
  EXPECT_TRUE(select_details(conn(), "LIMIT ?1 OFFSET ?2", 9223372036854775807ull, 0));
  // The parameter count is part of each helper's contract.
  EXPECT_FALSE(select_details(conn(), "LIMIT ?1", 1, 0));
  EXPECT_FALSE(select_details(conn(), "LIMIT ?1 OFFSET ?3", 1, 0));
  EXPECT_FALSE(select_details_by_text(conn(), "WHERE \"title\" = 'x'", "x"));
  EXPECT_FALSE(select_detail(conn(), "WHERE \"id\" = ?1 OR \"title\" = ?2", new_record_id(1)));
  EXPECT_FALSE(bind_detail(conn(), "UPDATE \"vod_detail\" SET \"title\" = ?7 WHERE \"id\" = ?1;", sample("y")));
}

TEST_F(StatementsTest, ARowThatDoesNotMapFailsEveryListThatMeetsIt) {
  ASSERT_TRUE(insert_detail(conn(), sample("good")));
  struct Case {
    const char* values;
    const char* error;
  } cases[] = {
      {"randomblob(16), 'bad', jsonb('{\"hash\":{}}'), jsonb('{}'), 1", "at index: 7, missing field `dedup_title`"},
      {"randomblob(16), 'bad', jsonb('{}'), jsonb('{\"poster\":null}'), 1", "at index: 8, invalid type: null"},
      {"randomblob(16), 'bad', jsonb('{}'), jsonb('{}'), 40000", "40000 out of range"},
      {"randomblob(15), 'bad', jsonb('{}'), jsonb('{}'), 1", "Blob of 15 bytes"},
  };
  // Each bad row sits beside the good one, and one unmappable row fails the whole list. It is
  // deleted after each case so the next case meets only its own.
  for (const auto& c : cases) {
    exec(fmt::format("INSERT INTO \"vod_detail\" (\"id\", \"title\", \"meta\", \"data\", \"custom\") VALUES ({});",
                     c.values));
    auto list = select_details(conn(), "WHERE \"deleted\" = ?1 LIMIT ?2", 0, 10);
    ASSERT_FALSE(list) << c.values;
    EXPECT_NE(list.error().text().find(c.error), std::string::npos) << list.error().text();
    exec("DELETE FROM \"vod_detail\" WHERE \"title\" = 'bad';");
  }
}

TEST_F(StatementsTest, AWriterFailureStopsBeforeTheStatement) {
  Detail detail = sample("x");
  // A NaN score cannot be written, and the count below proves nothing reached the table.
  detail.data.douban = Douban{1, std::numeric_limits<float>::quiet_NaN()};
  auto inserted = insert_detail(conn(), detail);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().kind, sql::SqlError::Kind::ToSqlConversion);
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM \"vod_detail\";"), "0");
}

}  // namespace
}  // namespace tarn::lib
