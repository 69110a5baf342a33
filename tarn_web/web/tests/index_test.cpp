/*
 * Checks latest_index_vods, which turns shared records into the rows of the index page. record
 * gives record n the title "t<n>" and an id built from 1700000000000 + n, so ids and titles follow
 * n. shared wraps copies as shared const pointers, and titles reduces the output to its titles so
 * that order can be compared. The tests expect records whose shown kind holds the word 伦理 to be
 * left out, at most 100 rows to be kept in input order, and each row to carry the record's fields.
 */
#include "tarn_web/web/index.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::web {
namespace {

lib::Detail record(int n, std::string kind = "剧情", std::string class_ = "") {
  lib::Detail d;
  d.id = new_record_id(1700000000000 + n);
  d.title = fmt::format("t{}", n);
  d.data.kind = std::move(kind);
  d.data.class_ = std::move(class_);
  return d;
}

lib::SharedDetails shared(const std::vector<lib::Detail>& records) {
  lib::SharedDetails out;
  for (const auto& r : records) out.push_back(std::make_shared<const lib::Detail>(r));
  return out;
}

std::vector<std::string> titles(const std::vector<IndexVod>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.title);
  return out;
}

TEST(LatestIndexVods, LeavesOutTheShownKindHoldingTheWord) {
  struct Case {
    std::string kind;
    std::string class_;
    bool listed;
  };
  // The shown kind is kind, or class_ when kind is empty, and only it is tested for the word: a
  // matching class_ under a nonempty kind, a lone 伦 or the reversed 理伦 is still listed.
  const Case cases[] = {
      {"伦理", "", false}, {"欧美伦理剧", "", false}, {"", "伦理片", false}, {"剧情", "伦理片", true}, {"伦", "", true},
      {"", "", true},      {"理伦", "", true},        {"Lunli", "", true},
  };
  for (const auto& c : cases) {
    auto rows = latest_index_vods(shared({record(1, c.kind, c.class_)}));
    EXPECT_EQ(rows.size(), c.listed ? 1u : 0u) << c.kind << "/" << c.class_;
    if (!rows.empty()) {
      EXPECT_EQ(rows[0].kind, c.kind.empty() ? c.class_ : c.kind);
    }
  }
}

TEST(LatestIndexVods, StopsAfterTheHundredthKeptRow) {
  // 110 records of which 15 are left out: the 95 others in order.
  std::vector<lib::Detail> answer;
  std::vector<std::string> expected;
  for (int n = 0; n < 110; ++n) {
    // n = 3, 10, …, 101 are left out: 15 records, leaving 95, under the cap, so all of them come
    // back.
    bool left_out = n % 7 == 3 && n < 105;
    answer.push_back(record(n, left_out ? "伦理" : "剧情"));
    if (!left_out) expected.push_back(fmt::format("t{}", n));
  }
  ASSERT_EQ(expected.size(), 95u);
  EXPECT_EQ(titles(latest_index_vods(shared(answer))), expected);

  // 5 left out among the first 105: 100 rows, the last 5 records never looked at.
  answer.clear();
  expected.clear();
  for (int n = 0; n < 110; ++n) {
    // n = 0, 21, 42, 63, 84 are left out, so the 100th kept record is n = 104 and records 105 to
    // 109 are never reached.
    bool left_out = n < 105 && n % 21 == 0;
    answer.push_back(record(n, left_out ? "伦理" : "剧情"));
    if (!left_out && expected.size() < 100) expected.push_back(fmt::format("t{}", n));
  }
  auto rows = latest_index_vods(shared(answer));
  EXPECT_EQ(titles(rows), expected);
  EXPECT_EQ(rows.back().title, "t104");
}

TEST(LatestIndexVods, RowFields) {
  lib::Detail d = record(1);
  d.updated = 123;
  d.data.poster = "p";
  d.data.summary = "line\nbreak <kept>";
  d.data.memo = "HD";
  d.data.tag = "tag";
  d.data.location = "大陆";
  d.data.language = "国语";
  d.data.writer = "w";
  d.data.director = "d";
  d.data.actor = "a";
  auto rows = latest_index_vods(shared({d}));
  ASSERT_EQ(rows.size(), 1u);
  const IndexVod& r = rows[0];
  EXPECT_EQ(r.id, d.id.text());
  EXPECT_EQ(r.updated, 123);
  EXPECT_EQ(r.summary, "line\nbreak <kept>");
  EXPECT_EQ(r.location, "大陆");
  EXPECT_EQ(r.actor, "a");
  // record sets no douban data: the id stays empty while the score still comes back as the text
  // 0.0.
  EXPECT_EQ(r.douban.id, "");
  EXPECT_EQ(r.douban.score, "0.0");
}

}  // namespace
}  // namespace tarn::web
