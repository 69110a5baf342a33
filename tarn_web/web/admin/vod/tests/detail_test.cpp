// The merge form of the video record page against a real video database: release, merge, and the merges
// that change nothing (the current major, the record itself in any text form, a major whose chain comes back,
// also by a link written since the page read the records).
#include "tarn_web/web/admin/vod/detail.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_web/web/admin/vod/index.hpp"
#include "tarn_web/web/vod/testing/vod_db_test.hpp"
#include "util/testing/log_capture.hpp"

namespace tarn::web {
namespace {

using testing::upper;
using testing::VodDbTest;

class MajorFormTest : public VodDbTest {
 protected:
  tarn::testing::LogCapture log_{"tarn_web::web::admin::vod::detail=debug"};
};

std::optional<std::string> major_of(const lib::Detail& record) {
  return record.meta.major ? std::optional(record.meta.major->id) : std::nullopt;
}

TEST_F(MajorFormTest, EmptyReleasesAMinorAndLeavesAMajorAlone) {
  auto major = insert("major");
  auto minor = insert("minor", major.id.text());
  auto released = apply_major_id(minor, "");
  ASSERT_TRUE(released) << released.error().debug();
  EXPECT_EQ(major_of(*released), std::nullopt);
  EXPECT_EQ(major_of(get(minor.id)), std::nullopt);
  EXPECT_EQ(log_.messages(), std::vector<std::string>{fmt::format("Remove minor major ID `{}`", major.id.text())});

  const std::int64_t modified = get(major.id).modified;
  auto unchanged = apply_major_id(get(major.id), "");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(get(major.id).modified, modified);
  EXPECT_EQ(log_.messages().size(), 1u);
}

TEST_F(MajorFormTest, MergeStoresTheIdAsSentAndReplacesAnotherMajor) {
  auto a = insert("a");
  auto b = insert("b", std::nullopt, 1);  // hidden: only its existence counts
  auto record = insert("record");
  auto merged = apply_major_id(record, upper(a.id.text()));
  ASSERT_TRUE(merged) << merged.error().debug();
  EXPECT_EQ(major_of(get(record.id)), upper(a.id.text()));
  auto replaced = apply_major_id(get(record.id), b.id.text());
  ASSERT_TRUE(replaced) << replaced.error().debug();
  EXPECT_EQ(major_of(get(record.id)), b.id.text());
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                 fmt::format("Set record major ID `{}`", upper(a.id.text())),
                                 fmt::format("Set record major ID `{}` -> `{}`", upper(a.id.text()), b.id.text()),
                             }));
}

// The page read the record; a crawl then stored a newer version of it; then the form is applied to what
// the page read. Only the link changes: the newer content stays.
TEST_F(MajorFormTest, AMergeOrReleaseKeepsWhatACrawlStoredAfterThePageReadTheRecord) {
  auto major = insert("major");
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "release");
    auto read = insert("第1版", merge ? std::nullopt : std::optional(major.id.text()));
    lib::Detail newer = read;
    newer.title = "第2版";
    newer.data.memo = "更新至第2集";
    ASSERT_TRUE(lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
      return lib::VodMsg::Update{newer, std::move(reply)};
    }));
    auto applied = apply_major_id(read, merge ? major.id.text() : "");
    ASSERT_TRUE(applied) << applied.error().debug();
    auto stored = get(read.id);
    EXPECT_EQ(stored.title, "第2版");
    EXPECT_EQ(stored.data.memo, "更新至第2集");
    EXPECT_EQ(major_of(stored), merge ? std::optional(major.id.text()) : std::nullopt);
    EXPECT_EQ(applied->title, "第2版");
  }
}

TEST_F(MajorFormTest, TheCurrentMajorTextOrTheRecordsOwnIdInAnyFormChangesNothing) {
  auto major = insert("major");
  auto record = insert("record", major.id.text());
  const std::string own = record.id.text();
  std::string bare = own;
  std::erase(bare, '-');
  for (const std::string& sent : {major.id.text(), own, upper(own), bare, "{" + own + "}", "urn:uuid:" + own}) {
    auto kept = apply_major_id(get(record.id), sent);
    ASSERT_TRUE(kept) << sent << ": " << kept.error().debug();
    EXPECT_EQ(major_of(get(record.id)), major.id.text()) << sent;
  }
  // Without a major, its own id is refused all the same.
  auto alone = insert("alone");
  ASSERT_TRUE(apply_major_id(alone, upper(alone.id.text())));
  EXPECT_EQ(major_of(get(alone.id)), std::nullopt);
  EXPECT_TRUE(log_.messages().empty());
  // The current major in another text form is a new text: it replaces the stored one.
  ASSERT_TRUE(apply_major_id(get(record.id), upper(major.id.text())));
  EXPECT_EQ(major_of(get(record.id)), upper(major.id.text()));
}

TEST_F(MajorFormTest, AMajorWhoseChainComesBackToTheRecordChangesNothing) {
  // record <- m1 <- m2 <- m3 (m1 is a minor of record, m2 of m1, ...), m2 hidden, links in several forms.
  auto record = insert("record");
  auto m1 = insert("m1", upper(record.id.text()));
  auto m2 = insert("m2", m1.id.text(), 1);
  auto m3 = insert("m3", "{" + m2.id.text() + "}");
  for (const auto* major : {&m1, &m2, &m3}) {
    auto kept = apply_major_id(get(record.id), major->id.text());
    ASSERT_TRUE(kept) << kept.error().debug();
    EXPECT_EQ(major_of(get(record.id)), std::nullopt) << major->title;
  }
  EXPECT_TRUE(log_.messages().empty());
  // A chain that ends elsewhere (in a link to no record) is no loop.
  auto free_record = insert("free", new_record_id(now_millis()).text());
  ASSERT_TRUE(apply_major_id(get(record.id), free_record.id.text()));
  EXPECT_EQ(major_of(get(record.id)), free_record.id.text());
}

TEST_F(MajorFormTest, ChainsAreFollowedToTheirEndAndStopAtALoopOfTheirOwn) {
  auto record = insert("record");
  // A loop that does not pass the record, x -> y -> x, is no loop of the record's.
  auto x = insert("x");
  auto y = insert("y", x.id.text());
  set_major(x, y.id.text());
  ASSERT_TRUE(apply_major_id(get(record.id), x.id.text()));
  EXPECT_EQ(major_of(get(record.id)), x.id.text());
  ASSERT_TRUE(apply_major_id(get(record.id), ""));
  // c0 -> c1 -> ... -> record, the record `length` links away from c0: putting it under c0 closes the loop,
  // however far past the twenty links a public page follows. A chain as long that ends elsewhere is no loop.
  for (int length : {20, 21, 25}) {
    SCOPED_TRACE(fmt::format("{} links", length));
    for (bool back_to_record : {true, false}) {
      std::vector<lib::Detail> chain;
      for (int i = 0; i < length; ++i) chain.push_back(insert(fmt::format("c{}", i)));
      auto end = back_to_record ? record : insert("end");
      for (int i = 0; i < length; ++i) set_major(chain[i], i + 1 < length ? chain[i + 1].id.text() : end.id.text());
      ASSERT_TRUE(apply_major_id(get(record.id), chain[0].id.text()));
      EXPECT_EQ(major_of(get(record.id)), back_to_record ? std::nullopt : std::optional(chain[0].id.text()));
      ASSERT_TRUE(apply_major_id(get(record.id), ""));
    }
  }
}

// The page merging x under y has read both when the other link, y under x, is written: by another admin's
// merge in the opposite direction, or by a crawl's store that regroups y under x (y's new title is that of
// a minor of x). Then the page's merge arrives; it would close the loop x -> y -> x, and changes nothing.
TEST_F(MajorFormTest, AMergeThatALinkWrittenSinceThePageReadWouldTurnIntoALoopChangesNothing) {
  using OtherLink = std::function<void(const lib::Detail& x, const lib::Detail& y)>;
  struct Case {
    std::string name;
    OtherLink write;
  } cases[] = {
      {"another admin's merge",
       [](const lib::Detail& x, const lib::Detail& y) {
         auto merged = apply_major_id(get(y.id), x.id.text());
         ASSERT_TRUE(merged) << merged.error().debug();
       }},
      {"a crawl's store",
       [](const lib::Detail& x, const lib::Detail& y) {
         insert("成环测试", x.id.text());
         lib::Crawled crawled;
         crawled.id = y.id;
         crawled.title = "成环测试";
         lib::Site site;
         site.id = new_record_id(now_millis());
         auto stored = lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
           return lib::VodMsg::StoreCrawled{std::move(crawled), std::move(site), std::move(reply)};
         });
         ASSERT_TRUE(stored) << stored.error().debug();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = insert("x");
    auto y = insert("y");
    bool written = false;
    auto applied = [&] {
      auto installed = admin_change_seam().install([&](const RecordId& id) {
        if (id != x.id || std::exchange(written, true)) return;
        c.write(x, y);
      });
      return apply_major_id(get(x.id), y.id.text());
    }();
    ASSERT_TRUE(written);
    ASSERT_TRUE(applied) << applied.error().debug();
    EXPECT_EQ(major_of(*applied), std::nullopt);
    EXPECT_EQ(major_of(get(x.id)), std::nullopt);
    EXPECT_EQ(major_of(get(y.id)), x.id.text());
  }
  // The refused merge logged nothing.
  for (const std::string& line : log_.messages()) EXPECT_FALSE(line.starts_with("Set x ")) << line;
}

TEST_F(MajorFormTest, AMajorIdThatIsNoIdOrNamesNoRecordFails) {
  auto record = insert("record");
  auto failed = apply_major_id(record, " " + record.id.text());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<AppError::Uuid>(failed.error().value)) << failed.error().debug();
  failed = apply_major_id(record, new_record_id(now_millis()).text());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_not_found()) << failed.error().debug();
  EXPECT_EQ(major_of(get(record.id)), std::nullopt);
}

}  // namespace
}  // namespace tarn::web
