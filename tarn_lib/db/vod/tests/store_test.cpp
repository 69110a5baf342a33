#include "tarn_lib/db/vod/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tarn_lib/catalogue/title.hpp"
#include "tarn_lib/db/vod/statements.hpp"
#include "tarn_lib/db/vod/tests/vod_db.hpp"
#include "util/misc/time.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace {

constexpr std::string_view any_by_id = "WHERE \"id\" = ?1";
constexpr const char* dup_title = "Same Title";

// Each scenario names its records by letters; ids are made in the order of the letters given to `ids`,
// so the candidates' order (ascending id) is the order of creation.
class StoreTest : public testing::VodDbTest {
 protected:
  void ids(std::initializer_list<const char*> names) {
    for (const char* name : names) id_[name] = new_record_id(1700000000000 + static_cast<std::int64_t>(id_.size()));
  }
  const RecordId& id(const std::string& name) { return id_.at(name); }
  std::string text(const std::string& name) { return id(name).text(); }

  // A stored record with a title and, when `major` is a name, a link to that record.
  Detail put(const std::string& name, std::string title = dup_title, const std::string& major = "", Data data = {}) {
    Detail detail;
    detail.data = std::move(data);
    detail.id = id(name);
    detail.created = 100;
    detail.updated = 200;
    detail.custom = 3;
    detail.title = std::move(title);
    if (!major.empty()) detail.meta.major = Major{id_.contains(major) ? text(major) : major};
    auto inserted = insert_detail(conn(), detail);
    EXPECT_TRUE(inserted) << inserted.error().debug();
    return detail;
  }

  Crawled crawl(const std::string& name, std::string title = dup_title, std::string detail_json = "null") {
    Crawled crawled;
    crawled.id = id(name);
    crawled.updated = 300;
    crawled.title = std::move(title);
    crawled.data.detail.json = json::RawJson::parse(detail_json).value();
    return crawled;
  }

  Detail row(const std::string& name) {
    auto detail = select_detail(conn(), any_by_id, id(name), Loaded::AsStored);
    EXPECT_TRUE(detail) << name << ": " << detail.error().text();
    return detail.value_or(Detail{});
  }

  // The stored link of every named record, as the name of the record it points at ("" for none, the raw
  // text for an id that is not one of ours).
  std::map<std::string, std::string> links() {
    std::map<std::string, std::string> by_text;
    for (const auto& [name, record_id] : id_) by_text[record_id.text()] = name;
    std::map<std::string, std::string> result;
    for (const auto& [name, record_id] : id_) {
      auto detail = select_detail(conn(), any_by_id, record_id);
      if (!detail) continue;  // not stored
      std::string link;
      if (detail->meta.major)
        link = by_text.contains(detail->meta.major->id) ? by_text[detail->meta.major->id] : detail->meta.major->id;
      result[name] = link;
    }
    return result;
  }

  LibResult<Detail> store(const Crawled& crawled) { return store_crawled(conn(), crawled, site_); }

  Site site_ = [] {
    Site site;
    site.id = new_record_id(1600000000000);
    return site;
  }();
  std::map<std::string, RecordId> id_;
};

TEST_F(StoreTest, FirstCrawlInsertsAPublicSingleRecord) {
  ids({"r"});
  auto stored = store(crawl("r", "独一无二"));
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(stored->custom, 3);
  EXPECT_EQ(stored->modified, 0);
  EXPECT_FALSE(stored->meta.major);
  EXPECT_EQ(row("r"), *stored);
}

TEST_F(StoreTest, NewItemBesideTwoSinglesBecomesMinorOfTheSmallerId) {
  ids({"a", "b", "r"});
  Detail a = put("a");
  Detail b = put("b", "same title");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"a", ""}, {"b", ""}, {"r", "a"}}));
  EXPECT_EQ(row("a"), a);
  EXPECT_EQ(row("b"), b);
}

TEST_F(StoreTest, NewItemJoinsTheMajorNamedMostOften) {
  ids({"m1", "m2", "x", "y", "z", "r"});
  put("m1");
  put("m2");
  put("x", dup_title, "m1");
  put("y", dup_title, "m1");
  put("z", dup_title, "m2");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{
                         {"m1", ""}, {"m2", ""}, {"x", "m1"}, {"y", "m1"}, {"z", "m2"}, {"r", "m1"}}));
}

TEST_F(StoreTest, ATieGoesToTheSmallerIdText) {
  // The candidate that comes first names the larger major, so the order of candidates does not decide.
  ids({"small", "big", "x", "y", "r"});
  put("small", "other");
  put("big", "other");
  put("x", dup_title, "big");
  put("y", dup_title, "small");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links().at("r"), "small");
}

TEST_F(StoreTest, AllMajorsMissingFallsBackToTheFirstSingleCandidate) {
  ids({"g1", "g2", "x", "s", "y", "r"});
  put("x", dup_title, "g1");
  put("s");
  put("y", dup_title, "g2");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"x", "g1"}, {"s", ""}, {"y", "g2"}, {"r", "s"}}));
}

TEST_F(StoreTest, AllMajorsMissingAndNoSingleCandidateStaysSingle) {
  ids({"g1", "g2", "x", "y", "r"});
  put("x", dup_title, "g1");
  put("y", dup_title, "g2");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"x", "g1"}, {"y", "g2"}, {"r", ""}}));
}

TEST_F(StoreTest, DanglingMajorIsDroppedAndItsMinorsMoveToTheChosenMajor) {
  ids({"gone", "m", "c", "orphan", "r"});
  put("m", "major elsewhere");
  put("c", dup_title, "m");
  put("orphan", "unrelated", "gone");
  put("r", dup_title, "gone");
  auto stored = store(crawl("r"));
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(stored->meta.major, Major{text("m")});
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"m", ""}, {"c", "m"}, {"orphan", "m"}, {"r", "m"}}));
}

TEST_F(StoreTest, DanglingMajorWithoutAGroupLeavesItsOtherMinorsAlone) {
  ids({"gone", "s", "orphan", "r"});
  put("s");
  put("orphan", "unrelated", "gone");
  put("r", dup_title, "gone");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"s", ""}, {"orphan", "gone"}, {"r", ""}}));
}

TEST_F(StoreTest, SelfLinkIsRemovedBeforeAnythingElse) {
  ids({"s", "r"});
  put("s");
  put("r", dup_title, "r");
  auto stored = store(crawl("r"));
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"s", ""}, {"r", ""}}));
}

TEST_F(StoreTest, ChosenMajorThatLinksToAGoneMajorLosesItsLinkInsteadOfPointingAtItself) {
  ids({"gone", "c", "x", "y", "z", "r"});
  put("c", "group major", "gone");
  put("x", dup_title, "gone");
  put("y", dup_title, "gone");
  put("z", dup_title, "c");
  auto stored = store(crawl("r"));
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"c", ""}, {"x", "c"}, {"y", "c"}, {"z", "c"}, {"r", "c"}}));
}

TEST_F(StoreTest, RecrawlPullsMajorsOfOthersUnderItselfAndLeavesSinglesAlone) {
  ids({"s", "t", "minor_of_t", "r"});
  put("s");
  put("t");
  put("minor_of_t", "elsewhere", "t");
  put("r");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"s", ""}, {"t", "r"}, {"minor_of_t", "t"}, {"r", ""}}));
}

TEST_F(StoreTest, ChosenMajorThatIsACandidateLosesItsOwnLinkOnRecrawl) {
  ids({"d", "c", "x", "y", "r"});
  put("d", "elsewhere");
  put("c", dup_title, "d");
  put("x", dup_title, "c");
  put("y", dup_title, "c");
  put("r");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"d", ""}, {"c", ""}, {"x", "c"}, {"y", "c"}, {"r", "c"}}));
}

TEST_F(StoreTest, RecrawlKeepsWhatTheCatalogueAddedAndTakesTheCrawlsContent) {
  ids({"m", "r"});
  put("m", "group");
  std::string other_site = new_record_id(1500000000000).text();
  Detail stored;
  stored.id = id("r");
  stored.created = 111;
  stored.updated = 5000;
  stored.custom = 1;
  stored.title = "old title";
  stored.meta.major = Major{text("m")};
  stored.meta.hash = MetaHash{"kept hash"};
  stored.meta.normalized_title = "old";
  stored.data.thumbnail = "thumb";
  stored.data.poster = "old poster";
  stored.data.class_ = "old class";
  stored.data.douban = Douban{9, 9};
  stored.data.source[other_site].urls["hd"] = {{"1", "other"}};
  stored.data.source[site_.id.text()].urls["old"] = {{"1", "gone"}};
  ASSERT_TRUE(insert_detail(conn(), stored));

  std::int64_t before = now_millis();
  auto result =
      store(crawl("r", "New Title", R"({"vod_pic":"new poster","vod_play_from":"hd","vod_play_url":"e1$u1"})"));
  ASSERT_TRUE(result) << result.error().debug();
  Detail back = row("r");
  EXPECT_EQ(back, *result);
  EXPECT_EQ(back.created, 111);
  EXPECT_EQ(back.custom, 1);
  EXPECT_EQ(back.updated, 5000) << "updated never goes back";
  EXPECT_GE(back.modified, before);
  EXPECT_EQ(back.title, "New Title");
  EXPECT_EQ(back.meta.major, Major{text("m")});
  EXPECT_EQ(back.meta.hash, MetaHash{"kept hash"});
  EXPECT_EQ(back.meta.normalized_title, normalize_title("New Title"));
  EXPECT_EQ(back.data.thumbnail, "thumb");
  EXPECT_EQ(back.data.poster, "new poster");
  EXPECT_EQ(back.data.class_, "");
  EXPECT_FALSE(back.data.douban);
  std::map<std::string, Source> sources;
  sources[other_site].urls["hd"] = {{"1", "other"}};
  sources[site_.id.text()].urls["hd"] = {{"e1", "u1"}};
  EXPECT_EQ(back.data.source, sources);

  // A later crawl time moves `updated` forward.
  Crawled later = crawl("r", "New Title");
  later.updated = 9000;
  ASSERT_TRUE(store(later));
  EXPECT_EQ(row("r").updated, 9000);
}

TEST_F(StoreTest, RecrawlWithALiveMajorMakesNoDuplicateLookup) {
  ids({"m", "s", "r"});
  put("m", "group");
  put("s");
  put("r", dup_title, "m");
  ASSERT_TRUE(store(crawl("r")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"m", ""}, {"s", ""}, {"r", "m"}}));
}

TEST_F(StoreTest, AMajorLinkThatIsNoIdFailsWithUuid) {
  ids({"r"});
  put("r", dup_title, "abc");
  auto stored = store(crawl("r"));
  ASSERT_FALSE(stored);
  EXPECT_TRUE(std::holds_alternative<LibError::Uuid>(stored.error().value)) << stored.error().debug();
}

// A soft-deleted row is no record to merge into: the item is stored as new, over that row. A live row of the
// id is never written over that way.
TEST_F(StoreTest, ASoftDeletedRecordIsTakenBackAsANewRecord) {
  ids({"r"});
  put("r", "Old Title", "", Data{.thumbnail = "old.jpg"});
  exec("UPDATE \"vod_detail\" SET \"deleted\" = 1, \"custom\" = 1, \"meta\" = jsonb('{\"major\":{\"id\":\"x\"}}');");
  auto stored = store(crawl("r", "New Title"));
  ASSERT_TRUE(stored) << stored.error().debug();
  Detail taken = row("r");
  EXPECT_EQ(taken, *stored);
  EXPECT_EQ(taken.deleted, 0);
  EXPECT_EQ(taken.modified, 0);
  EXPECT_EQ(taken.custom, 3);
  EXPECT_EQ(taken.title, "New Title");
  EXPECT_FALSE(taken.meta.major);
  EXPECT_EQ(taken.data.thumbnail, "");

  Detail other = taken;
  other.title = "Other";
  auto refused = insert_detail_over_deleted(conn(), other, data_to_json(other.data));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "UNIQUE constraint failed: vod_detail.id");
  EXPECT_EQ(row("r").title, "New Title");
}

TEST_F(StoreTest, CandidatesComeFromTitlesAndTheDuplicateHash) {
  ids({"exact", "upper", "normalized", "hashed", "deleted", "other", "r"});
  std::string title = "Foo　Bar 第二季";
  std::string normalized = normalize_title(title);
  ASSERT_NE(normalized, text::to_lower(title));
  put("exact", title);
  put("upper", "FOO　BAR 第二季");
  put("normalized", normalized);
  Detail hashed;
  hashed.id = id("hashed");
  hashed.title = "completely different";
  hashed.meta.hash = MetaHash{dedup_title_hash(normalized)};
  ASSERT_TRUE(insert_detail(conn(), hashed));
  put("deleted", title);
  exec(fmt::format("UPDATE \"vod_detail\" SET \"deleted\" = 1 WHERE \"id\" = x'{}';", [&] {
    std::string hex;
    for (auto byte : id("deleted").bytes) hex += fmt::format("{:02x}", byte);
    return hex;
  }()));
  put("other", "foo bar");
  Detail record;
  record.id = id("r");
  record.title = title;
  put("r", title);  // the record itself is never its own candidate
  auto candidates = find_duplicate_candidates(conn(), record);
  ASSERT_TRUE(candidates) << candidates.error().debug();
  std::vector<RecordId> found;
  for (const auto& c : *candidates) found.push_back(c.id);
  EXPECT_EQ(found, (std::vector<RecordId>{id("exact"), id("upper"), id("normalized"), id("hashed")}));
}

// A link must never close a loop: the records of a loop are all minors, so the whole group leaves the public
// lists, and a page that follows major links goes round it.
TEST_F(StoreTest, AGroupMajorWhoseChainLeadsBackToTheRecordIsPassedOver) {
  ids({"x", "y", "r", "z"});
  for (auto [name, title] : {std::pair{"x", "uu"}, {"y", "uu"}, {"r", "vv"}, {"z", "vv"}})
    ASSERT_TRUE(store(crawl(name, title)));
  ASSERT_TRUE(store(crawl("x", "vv")));
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"x", "r"}, {"y", "x"}, {"r", ""}, {"z", "r"}}));
  // y names x, whose chain is x -> r: r must not go under x.
  auto stored = store(crawl("r", "uu"));
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_FALSE(stored->meta.major);
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"x", "r"}, {"y", "x"}, {"r", ""}, {"z", "r"}}));
}

// However long the chain: r0 -> r1 -> ... -> rN, and c (title T) under r0; rN's item comes back titled T,
// so c's major r0 is the group to join, and r0's chain ends in rN.
TEST_F(StoreTest, AGroupMajorWhoseChainLeadsBackToTheRecordAtAnyLengthIsPassedOver) {
  for (int length : {20, 21, 25}) {
    SCOPED_TRACE(fmt::format("{} links", length));
    exec("DELETE FROM \"vod_detail\";");
    id_.clear();
    auto name = [](int i) { return fmt::format("r{}", i); };
    for (int i = 0; i <= length; ++i) ids({name(i).c_str()});
    ids({"c"});
    for (int i = 0; i <= length; ++i) put(name(i), name(i), i < length ? name(i + 1) : "");
    put("c", dup_title, "r0");
    auto before = links();
    auto stored = store(crawl(name(length)));
    ASSERT_TRUE(stored) << stored.error().debug();
    EXPECT_FALSE(stored->meta.major) << stored->meta.major->id;
    EXPECT_EQ(links(), before);
  }
}

// A site renaming its items can leave x1 -> x2 -> ... -> x300 -> r, all of r's title, so that every link of
// the chain is a ranked major of r's next store and every one leads back to r. A store that walked each
// chain afresh read about 45,000 records; what one walk finds to lead back must spare the next walks. A major
// of another chain ranked after them (b, the major of m) must still be reached and joined.
TEST_F(StoreTest, EachRecordOfAChainLeadingBackIsReadOnceThoughEveryLinkIsARankedMajor) {
  constexpr int length = 300;
  for (bool other_major_after : {false, true}) {
    SCOPED_TRACE(other_major_after ? "b ranked after the chain" : "the chain alone");
    exec("DELETE FROM \"vod_detail\";");
    id_.clear();
    auto name = [](int i) { return fmt::format("x{}", i); };
    for (int i = 1; i <= length; ++i) ids({name(i).c_str()});
    ids({"r", "b", "m"});  // b's id text sorts after every x's, so b ranks last
    put("r");
    for (int i = 1; i <= length; ++i) put(name(i), dup_title, i < length ? name(i + 1) : "r");
    if (other_major_after) {
      put("b", "the other group");
      put("m", dup_title, "b");
    }
    auto expected = links();
    if (other_major_after) expected["r"] = "b";

    std::map<std::string, int> reads;  // by id text
    auto stored = [&] {
      auto counting = record_read_seam().install([&](const RecordId& read) { ++reads[read.text()]; });
      return store(crawl("r"));
    }();
    ASSERT_TRUE(stored) << stored.error().debug();
    int total = 0;
    int most = 0;
    for (const auto& [record, count] : reads) {
      total += count;
      most = std::max(most, count);
    }
    EXPECT_LE(total, length + 2) << "records read";
    EXPECT_EQ(most, 1) << "reads of the record read most";
    EXPECT_EQ(stored->meta.major ? stored->meta.major->id : "", other_major_after ? text("b") : "");
    EXPECT_EQ(links(), expected);
  }
}

TEST_F(StoreTest, RelinkingLeavesARecordOnTheNewMajorsChainWhereItIs) {
  // c -> w -> gone; the candidates name gone twice and c once, so c is chosen and w, a minor of gone, would
  // go under c, its own minor.
  ids({"gone", "c", "w", "x", "y", "r"});
  put("c", "group major", "w");
  put("w", dup_title, "gone");
  put("x", dup_title, "gone");
  put("y", dup_title, "c");
  auto stored = store(crawl("r"));
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(links(),
            (std::map<std::string, std::string>{{"c", "w"}, {"w", "gone"}, {"x", "c"}, {"y", "c"}, {"r", "c"}}));
}

TEST_F(StoreTest, AbsorbingLeavesACandidateOnTheChosenMajorsChainWhereItIs) {
  // m -> t; the re-crawled r joins m, and t, a candidate that is the major of others, would go under m.
  ids({"t", "m", "a", "r"});
  put("t");
  put("m", "group major", "t");
  put("a", dup_title, "m");
  put("r");
  auto stored = store(crawl("r"));
  ASSERT_TRUE(stored) << stored.error().debug();
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"t", ""}, {"m", "t"}, {"a", "m"}, {"r", "m"}}));
}

// Pages see an empty poster replaced by the thumbnail; a record stored back must not take that exchange in.
TEST_F(StoreTest, StoringKeepsTheStoredThumbnailOfEveryRecordItWrites) {
  Data thumbnail_only;
  thumbnail_only.thumbnail = "thumb";
  {
    SCOPED_TRACE("a re-crawl");
    ids({"r"});
    put("r", dup_title, "", thumbnail_only);
    ASSERT_TRUE(store(crawl("r")));
    EXPECT_EQ(row("r").data.thumbnail, "thumb");
    EXPECT_EQ(row("r").data.poster, "");
  }
  exec("DELETE FROM \"vod_detail\";");
  id_.clear();
  {
    SCOPED_TRACE("a candidate absorbed, a minor relinked");
    ids({"gone", "t", "minor_of_t", "orphan", "m", "c", "r"});
    put("t", dup_title, "", thumbnail_only);
    put("minor_of_t", "elsewhere", "t");
    put("orphan", "unrelated", "gone", thumbnail_only);
    put("m", "group major");
    put("c", dup_title, "m");
    put("r", dup_title, "gone");
    ASSERT_TRUE(store(crawl("r")));
    EXPECT_EQ(links().at("t"), "m");
    EXPECT_EQ(links().at("orphan"), "m");
    for (const char* name : {"t", "orphan"}) {
      EXPECT_EQ(row(name).data.thumbnail, "thumb") << name;
      EXPECT_EQ(row(name).data.poster, "") << name;
    }
  }
}

TEST(RankMajorIdsTest, CountsThenIdText) {
  auto with = [](const char* major) {
    Detail d;
    if (major) d.meta.major = Major{major};
    return d;
  };
  std::vector<Detail> candidates = {with("b"), with(nullptr), with("a"), with("ab"), with("b"), with("ab"), with("c")};
  EXPECT_EQ(rank_major_ids(candidates),
            (std::vector<std::pair<std::string, std::uint32_t>>{{"ab", 2}, {"b", 2}, {"a", 1}, {"c", 1}}));
  EXPECT_TRUE(rank_major_ids({with(nullptr)}).empty());
}

}  // namespace
}  // namespace tarn::lib
