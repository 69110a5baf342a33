// The public list of the newest records as the video worker answers it (the home page's list), on a real
// tarn_vod.db: the rows and pages of the list over the index of every live record, reading no row it leaves
// out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn_lib/db/tests/pages_read.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/tests/shaped_catalogue.hpp"
#include "tarn_lib/db/vod/tests/vod_db.hpp"

namespace tarn::lib {
namespace {

class PublicLatestTest : public testing::VodDbTest {
 protected:
  void insert(const std::vector<Detail>& records) {
    for (const Detail& detail : records) {
      auto inserted = insert_detail(conn(), detail);
      ASSERT_TRUE(inserted) << inserted.error().text();
    }
  }
};

std::vector<std::string> titles_of(const std::vector<Detail>& rows) {
  std::vector<std::string> titles;
  for (const auto& row : rows) titles.push_back(row.title);
  return titles;
}

TEST_F(PublicLatestTest, AnswersAsOverTheIndexOfEveryLiveRecord) {
  insert(testing::shaped_catalogue());
  auto answers = testing::public_latest_answers(conn());
  auto expected = testing::public_latest_answers(conn(), testing::public_latest_over_live_index);
  ASSERT_EQ(answers.size(), expected.size());
  std::size_t full_pages = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto [offset, limit] = testing::shaped_latest_pages[i];
    EXPECT_EQ(answers[i], expected[i]) << fmt::format("offset {} limit {}: {}\nexpected\n{}", offset, limit,
                                                      fmt::join(titles_of(answers[i]), ", "),
                                                      fmt::join(titles_of(expected[i]), ", "));
    full_pages += limit > 0 && answers[i].size() == limit;
  }
  // The cases reach full pages and pages cut by the end.
  EXPECT_GE(full_pages, 6u);
  EXPECT_LT(answers[0].size(), 110u);
  EXPECT_GT(answers[0].size(), 20u);
}

TEST_F(PublicLatestTest, ReadsNoRowItLeavesOut) {
  // 300 live records, newest first; the public majors r200 and r299 among the oldest, the others hidden or
  // minors.
  std::vector<Detail> records;
  for (int i = 0; i < 300; ++i) {
    Detail& d = records.emplace_back();
    d.id = new_record_id(1'700'000'000'000 + i);
    d.updated = 300 - i;
    d.custom = 3;
    d.title = fmt::format("r{}", i);
  }
  records = testing::rows_for_read_counts(std::move(records), {200, 299});
  insert(records);
  const testing::LatestPage home_page[] = {{0, 110}};

  // The worker on a cold connection of its own.
  auto conn = testing::cold_connection(vod_db_spec);
  std::vector<std::vector<Detail>> rows;
  int pages = testing::pages_read(conn, [&] { rows = testing::public_latest_answers(conn, home_page); });
  EXPECT_EQ(titles_of(rows.at(0)), (std::vector<std::string>{"r200", "r299"}));
  // The two rows shown, the path to them and the index pages.
  EXPECT_LE(pages, 16);

  // Over the index of every live record each row walked is read: the count sees row reads.
  auto before = testing::cold_connection(vod_db_spec);
  int pages_before = testing::pages_read(before, [&] {
    rows = testing::public_latest_answers(before, testing::public_latest_over_live_index, home_page);
  });
  EXPECT_EQ(titles_of(rows.at(0)), (std::vector<std::string>{"r200", "r299"}));
  EXPECT_GE(pages_before, 200);
}

}  // namespace
}  // namespace tarn::lib
