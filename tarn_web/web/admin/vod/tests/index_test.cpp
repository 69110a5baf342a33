// The video list: its titles, its rows, and the hide and show action against a real video database.
#include "tarn_web/web/admin/vod/index.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <utility>

#include "tarn_web/web/vod/testing/vod_db_test.hpp"
#include "util/testing/log_capture.hpp"

namespace tarn::web {
namespace {

using testing::VodDbTest;

// The page number is offset / 50 + 1 with no rounding up: 120 gives 2 + 1 = 3, 49 and 0 give 1,
// and the largest 64-bit offset gives 368934881474191032 + 1. An empty keyword drops both the
// keyword and the page part, but a blank one such as " " still counts as a keyword.
TEST(AdminVodList, TitleCountsPagesOfFiftyWhateverTheLimit) {
  EXPECT_EQ(admin_list_title("", 120, "可点播资源"), "可点播资源");
  EXPECT_EQ(admin_list_title("abc", 120, "可点播资源"), "abc - 第 3 页 - 可点播资源");
  EXPECT_EQ(admin_list_title("abc", 0, "已采集资源"), "abc - 第 1 页 - 已采集资源");
  EXPECT_EQ(admin_list_title(" ", 49, "已采集资源"), "  - 第 1 页 - 已采集资源");
  EXPECT_EQ(admin_list_title("x", 18446744073709551615u, "可点播资源"), "x - 第 368934881474191033 页 - 可点播资源");
}

// The row's site comes from the record's first source key, matched against the site list. The
// major id is copied as stored, upper case included, and is not normalised to the record id's
// lower-case form.
TEST(AdminVodList, RowsNameTheSiteOfTheFirstSourceKeyAndKeepTheMajorText) {
  lib::Site a, b;
  a.id = RecordId::parse("0190a1b2-c3d4-8e5f-8a6b-000000000001").value();
  a.title = "站点 A";
  b.id = RecordId::parse("0190a1b2-c3d4-8e5f-8a6b-000000000002").value();
  b.title = "站点 B";
  lib::Detail record;
  record.id = RecordId::parse("0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b").value();
  record.title = "片名";
  record.custom = 1;
  record.meta.major = lib::Major{"0190A1B2-C3D4-8E5F-8A6B-7C8D9E0F1A2C"};
  // Indexing the source map creates empty entries. Only the keys matter to the site lookup, so no
  // source content is filled in.
  record.data.source["0190a1b2-c3d4-8e5f-8a6b-000000000002"];
  record.data.source["0190a1b2-c3d4-8e5f-8a6b-000000000003"];
  auto rows = admin_vod_rows({record}, {a, b});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].site.title, "站点 B");
  EXPECT_EQ(rows[0].major_id, "0190A1B2-C3D4-8E5F-8A6B-7C8D9E0F1A2C");
  EXPECT_EQ(rows[0].custom, 1);
  EXPECT_EQ(rows[0].id, "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b");

  // Each case lists source keys in insertion order together with the site title the lookup should
  // give. An empty title means no site was found.
  struct Case {
    std::vector<std::string> keys;
    std::string site;
  } cases[] = {
      {{}, ""},                                                   // no sources
      {{"0190a1b2-c3d4-8e5f-8a6b-000000000009"}, ""},             // a site that is gone
      {{"0 no id", "0190a1b2-c3d4-8e5f-8a6b-000000000001"}, ""},  // the first key decides
      {{"0190A1B2C3D48E5F8A6B000000000001"}, "站点 A"},           // any text form of the id
  };
  // A fresh record per case, so keys from earlier cases never leak into later ones.
  for (const auto& c : cases) {
    lib::Detail r;
    for (const auto& key : c.keys) r.data.source[key];
    // The third case shows that a first key that is no id yields an empty title instead of falling
    // through to the next key. The fourth shows that the key is parsed as an id, so a form without
    // hyphens in upper case still finds site A.
    EXPECT_EQ(source_site_title(r, {a, b}), c.site) << fmt::format("{}", fmt::join(c.keys, ","));
  }
}

// Fixture for the list's hide and show action. It runs on the real video database that VodDbTest
// provides.
class HideShowTest : public VodDbTest {
 protected:
  // Reads the record back through get and tests only the custom_public bit of custom.
  static bool is_public(const RecordId& id) { return (get(id).custom & lib::custom_public) != 0; }
  // The only user field these tests fill is the name, which appears in the log lines.
  User admin() {
    User u;
    u.username = "boss";
    return u;
  }
};

// Hiding clears just the public bit and leaves the other bits of custom alone: 3 becomes 1 and 7
// becomes 5.
TEST_F(HideShowTest, HideChangesOnlyThePublicBitAndAgainChangesNothing) {
  tarn::testing::LogCapture log("tarn_web::web::admin::vod::index=info");
  auto one = insert("one", std::nullopt, 3);
  auto two = insert("two", std::nullopt, 7);
  const std::int64_t before = get(one.id).modified;
  // The second id is sent in upper case. It is still found, and the log line repeats the id text
  // exactly as sent.
  ASSERT_TRUE(hide_show_task(IdsActionForm{{one.id.text(), testing::upper(two.id.text())}, "hide"}, admin()));
  EXPECT_EQ(get(one.id).custom, 1);
  EXPECT_EQ(get(two.id).custom, 5);
  EXPECT_GE(get(one.id).modified, before);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                fmt::format("Admin `boss` hides `one` (`{}`)", one.id.text()),
                                fmt::format("Admin `boss` hides `two` (`{}`)", testing::upper(two.id.text())),
                            }));
  // The time stored by the first hide. A second hide must leave it untouched.
  const std::int64_t hidden_at = get(one.id).modified;
  // Hiding records that are already hidden writes nothing: no new log line and no newer modified
  // time.
  ASSERT_TRUE(hide_show_task(IdsActionForm{{one.id.text(), two.id.text()}, "hide"}, admin()));
  EXPECT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(get(one.id).modified, hidden_at);

  // Show sets the bit again, so two's custom goes from 5 back to 7.
  ASSERT_TRUE(hide_show_task(IdsActionForm{{two.id.text()}, "show"}, admin()));
  EXPECT_EQ(get(two.id).custom, 7);
  EXPECT_EQ(log.messages().back(), fmt::format("Admin `boss` shows `two` (`{}`)", two.id.text()));
}

// The record is first updated with a thumbnail and an empty poster. It is then hidden and shown,
// and finally read in its stored form.
TEST_F(HideShowTest, ARecordShownWithItsThumbnailAsPosterIsWrittenBackAsStored) {
  // Shown, an empty poster takes the thumbnail; written back that way, the next crawl's empty poster would
  // leave the record with no image at all.
  auto one = insert("one");
  one.data.thumbnail = "https://img.example/t.jpg";
  // The reply pair: first goes into the Update message and second is handed to the request to wait
  // on.
  auto reply = make_reply<lib::LibResult<lib::Detail>>();
  ASSERT_TRUE(lib::request_vod_detail(lib::VodMsg::Update{one, std::move(reply.first)}, lib::vod_db(),
                                      std::move(reply.second)));
  // The default read fills the empty poster from the thumbnail.
  ASSERT_EQ(get(one.id).data.poster, "https://img.example/t.jpg");
  ASSERT_TRUE(hide_show_task(IdsActionForm{{one.id.text()}, "hide"}, admin()));
  ASSERT_TRUE(hide_show_task(IdsActionForm{{one.id.text()}, "show"}, admin()));
  // AsStored bypasses that fill, so it shows whether hide and show wrote the filled poster back.
  lib::Detail stored = get(one.id, lib::Loaded::AsStored);
  EXPECT_EQ(stored.custom, 3);
  EXPECT_EQ(stored.data.poster, "");
  EXPECT_EQ(stored.data.thumbnail, "https://img.example/t.jpg");
}

// The list read the record; a newer copy of it (a crawl's store) is stored before the hide or show arrives.
// Only the flag changes: the newer content stays.
TEST_F(HideShowTest, HideOrShowKeepsWhatWasStoredAfterThePageReadTheRecord) {
  // Hide starts from a public record (custom 3) and show from a hidden one (custom 1), so each
  // action makes a real change.
  for (std::string action : {"hide", "show"}) {
    SCOPED_TRACE(action);
    auto read = insert("第1版", std::nullopt, action == "hide" ? 3 : 1);
    bool stored_newer = false;
    auto done = [&] {
      // The seam fires for each record the task is about to change. The id check and std::exchange
      // make the newer copy get stored once, and only for this record. The immediately invoked
      // lambda scopes installed to the single hide_show_task call.
      auto installed = admin_change_seam().install([&](const RecordId& id) {
        if (id != read.id || std::exchange(stored_newer, true)) return;
        // Built from the stored form, so the newer copy differs only in title and memo.
        lib::Detail newer = get(read.id, lib::Loaded::AsStored);
        newer.title = "第2版";
        newer.data.memo = "更新至第2集";
        auto stored = lib::request_vod_detail(lib::vod_db(), [&](lib::DetailReply reply) {
          return lib::VodMsg::Update{newer, std::move(reply)};
        });
        ASSERT_TRUE(stored) << stored.error().debug();
      });
      return hide_show_task(IdsActionForm{{read.id.text()}, action}, admin());
    }();
    ASSERT_TRUE(stored_newer);
    ASSERT_TRUE(done) << done.error().debug();
    auto stored = get(read.id);
    EXPECT_EQ(stored.title, "第2版");
    EXPECT_EQ(stored.data.memo, "更新至第2集");
    // The flag flips from its starting value (hide 3 → 1, show 1 → 3) while the title and memo
    // from the later store survive.
    EXPECT_EQ(stored.custom, action == "hide" ? 1 : 3);
  }
}

// Actions are matched exactly, so case or trailing spaces make no match. With no match the ids go
// unchecked ("not an id" causes no failure) and a missing user is no error.
TEST_F(HideShowTest, OtherActionsChangeNothingAndNeedNoUser) {
  auto one = insert("one");
  for (std::string action : {"", "HIDE", "hide ", "delete"}) {
    ASSERT_TRUE(hide_show_task(IdsActionForm{{one.id.text(), "not an id"}, action}, std::nullopt)) << action;
    EXPECT_TRUE(is_public(one.id)) << action;
  }
}

// Ids are handled in order and nothing is rolled back. A bad first id stops the task before one is
// touched; a bad middle id leaves one hidden and two public.
TEST_F(HideShowTest, TheFirstBadIdEndsTheTaskAndKeepsWhatWasDone) {
  auto one = insert("one");
  auto two = insert("two");
  auto failed = hide_show_task(IdsActionForm{{"abc", one.id.text()}, "hide"}, admin());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<AppError::Uuid>(failed.error().value)) << failed.error().debug();
  EXPECT_TRUE(is_public(one.id));

  failed = hide_show_task(IdsActionForm{{one.id.text(), "abc", two.id.text()}, "hide"}, admin());
  ASSERT_FALSE(failed);
  EXPECT_FALSE(is_public(one.id));
  EXPECT_TRUE(is_public(two.id));

  // An id with no record is the not-found answer.
  failed = hide_show_task(IdsActionForm{{new_record_id(now_millis()).text()}, "hide"}, admin());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_not_found()) << failed.error().debug();
}

// With a hide action and no user, the task fails with the text "None user" and the record stays
// public.
TEST_F(HideShowTest, AChangeWithoutASignedInUserIsNoneUser) {
  auto one = insert("one");
  auto failed = hide_show_task(IdsActionForm{{one.id.text()}, "hide"}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "None user");
  EXPECT_TRUE(is_public(one.id));
}

}  // namespace
}  // namespace tarn::web
