// Test support: a small video catalogue shaped as resource sites of series make it: families of one title
// (seasons, language versions) grouped under a major, some of them in chains of major links, with hidden
// records and deleted ones inside the groups and outside, alternative titles and subtitles, and many equal
// update times; the public search and the public latest list as they were before their own indexes, whose
// answers they must keep; and records shaped for counts of the rows a statement reads. Used by tests alone.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/db/search/search.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/worker.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib::testing {

// The words the catalogue is searched by: one in most families, one in a few titles, one only in
// alternative titles and subtitles, one in none.
inline constexpr std::string_view shaped_frequent_word = "长河";
inline constexpr std::string_view shaped_rare_word = "孤岛";
inline constexpr std::string_view shaped_alias_word = "别名";
inline constexpr std::string_view shaped_missing_word = "不存在";

// 40 families of 1 to 19 records, 412 records in all.
inline std::vector<Detail> shaped_catalogue() {
  const std::string names[] = {"长河", "长河往事", "大江", "长河落日", "山海", "Long River"};
  const std::string forms[] = {"{} 第{}季", "{}{} 国语版", "{} S{:02}", "{}{}【粤语】"};
  std::vector<Detail> records;
  std::int64_t ms = 1'700'000'000'000;
  for (int family = 0; family < 40; ++family) {
    const std::string& name = names[family % std::size(names)];
    const int size = 1 + family * 7 % 19;
    std::string major_id;
    std::string previous_id;
    for (int i = 0; i < size; ++i) {
      Detail d;
      d.id = new_record_id(++ms);
      d.created = d.modified = ms;
      d.updated = 1000 + (family * 13 + i * 5) % 23;
      d.custom = (family + i) % 6 == 4 ? 1 : 3;
      if ((family * 3 + i) % 11 == 7) d.deleted = ms;
      d.title = fmt::format(fmt::runtime(forms[(family + i) % std::size(forms)]), name, i + 1);
      if (family % 9 == 2 && i % 3 == 0) d.title += shaped_rare_word;
      if ((family + i) % 3 == 0) d.data.alias = fmt::format("{} {}{}", shaped_alias_word, name, i);
      if ((family + i) % 4 == 1) d.data.subtitle = fmt::format("{} 长河 {}", shaped_alias_word, i);
      // Every third family chains its records (each a minor of the one before), the others hang under the
      // first.
      if (i > 0) d.meta.major = Major{family % 3 == 1 ? previous_id : major_id};
      d.data.poster = i % 2 == 0 ? "p.jpg" : "";
      d.data.thumbnail = "t.jpg";
      previous_id = d.id.text();
      if (i == 0) major_id = previous_id;
      records.push_back(std::move(d));
    }
  }
  return records;
}

// The public search over the indexes of every live record, testing the public filter on each match's row.
inline SearchInstance<Detail> public_search_over_live_indexes() {
  SearchInstance<Detail> instance = public_detail_search;
  instance.title_query =
      "INDEXED BY \"vod_detail_lower_title_idx\"\n"
      "WHERE lower(\"title\") LIKE ?1 AND \"deleted\" = 0 AND \"custom\" & 2 = 2\n"
      "AND \"meta\" ->> '$.major.id' IS NULL LIMIT ?2 OFFSET ?3;";
  instance.alias_query =
      "INDEXED BY \"vod_detail_lower_alias_idx\"\n"
      "WHERE lower(concat_ws(' ', \"data\" ->> '$.alias', \"data\" ->> '$.subtitle')) LIKE ?1\n"
      "AND (\"data\" ->> '$.alias' IS NOT NULL OR \"data\" ->> '$.subtitle' IS NOT NULL)\n"
      "AND \"deleted\" = 0 AND \"custom\" & 2 = 2\n"
      "AND \"meta\" ->> '$.major.id' IS NULL LIMIT ?2;";
  return instance;
}

// Keywords and pages (offset, limit) to compare the two by: full pages, pages cut by alternative titles,
// second pages, a page past the end.
struct ShapedSearch {
  std::string keyword;
  std::uint64_t offset;
  std::uint64_t limit;
};

inline std::vector<ShapedSearch> shaped_searches() {
  std::vector<ShapedSearch> searches;
  for (std::string keyword : {std::string(shaped_frequent_word), std::string(shaped_rare_word),
                              std::string(shaped_alias_word), std::string(shaped_missing_word), std::string("long"),
                              std::string("第_季"), std::string("%"), std::string(" 长河往事 ")})
    for (auto [offset, limit] : {std::pair<std::uint64_t, std::uint64_t>{0, 20},
                                 {20, 20},
                                 {0, 3},
                                 {3, 3},
                                 {0, 1},
                                 {7, 5},
                                 {0, 1000},
                                 {500, 20}})
      searches.push_back({keyword, offset, limit});
  return searches;
}

// Gives every record a page of its own, so that the pages a statement reads count its rows (pages_read.hpp),
// and makes each record but those at the places `public_majors` hidden or a minor, in turn.
inline std::vector<Detail> rows_for_read_counts(std::vector<Detail> records,
                                                std::initializer_list<std::size_t> public_majors) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    Detail& d = records[i];
    d.data.summary = std::string(3000, 'x');
    if (std::ranges::find(public_majors, i) != public_majors.end()) continue;
    if (i % 2 == 0) {
      d.custom = 1;
    } else {
      d.meta.major = Major{new_record_id(1).text()};
    }
  }
  return records;
}

// The public latest list's tail over the index of every live record, testing the public filter on each row
// it walks.
inline constexpr std::string_view public_latest_over_live_index =
    "INDEXED BY \"vod_detail_updated_idx\" WHERE \"deleted\" = 0\n"
    "AND \"custom\" & 2 = 2 AND \"meta\" ->> '$.major.id' IS NULL\n"
    "ORDER BY \"updated\" DESC LIMIT ?1 OFFSET ?2";

// Pages (offset, limit) of the latest list: the home page's, pages that cut runs of equal update times,
// pages cut by the end, past it and empty.
using LatestPage = std::pair<std::uint64_t, std::uint64_t>;
inline const LatestPage shaped_latest_pages[] = {{0, 110}, {0, 20}, {20, 20}, {0, 3}, {3, 3},
                                                 {6, 3},   {0, 1},  {7, 5},   {0, 0}, {500, 20}};

// The video worker's answer to the page, run on this thread as the worker thread would.
inline LibResult<SharedDetails> public_latest(VodWorker& worker, sql::Connection& conn, LatestPage page) {
  auto [reply, receiver] = make_reply<LibResult<SharedDetails>>();
  worker(conn, VodMsg(VodMsg::PublicLatest{page.first, page.second, std::move(reply)}));
  return receiver.wait().value_or(std::unexpected(LibError::Recv{}));
}

// The video worker's answers to the pages, a fresh worker on `conn`.
inline std::vector<std::vector<Detail>> public_latest_answers(sql::Connection& conn,
                                                              std::span<const LatestPage> pages = shaped_latest_pages) {
  VodWorker worker;
  std::vector<std::vector<Detail>> all;
  for (auto [offset, limit] : pages) {
    auto rows = public_latest(worker, conn, {offset, limit});
    EXPECT_TRUE(rows) << offset << ", " << limit << ": " << rows.error().debug();
    all.push_back(rows ? copies(*rows) : std::vector<Detail>{});
  }
  return all;
}

// The answers of the list statement of `tail` to the pages.
inline std::vector<std::vector<Detail>> public_latest_answers(sql::Connection& conn, std::string_view tail,
                                                              std::span<const LatestPage> pages = shaped_latest_pages) {
  std::vector<std::vector<Detail>> all;
  for (auto [offset, limit] : pages) {
    auto rows = select_details(conn, tail, limit, offset);
    EXPECT_TRUE(rows) << offset << ", " << limit << ": " << rows.error().text();
    all.push_back(rows.value_or(std::vector<Detail>{}));
  }
  return all;
}

}  // namespace tarn::lib::testing
