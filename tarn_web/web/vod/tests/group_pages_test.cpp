// The detail and play pages of a merged group, answered by the page handlers from real databases and
// compared byte for byte with the stored pages in tests/group_pages/. The group is built so that every rule
// of the merge shows on the page: minors of minors, the bound of 21 lists (a minor that is never asked
// about has a minor of its own that would win), hidden and deleted minors with public minors under them, a
// link that names the major in upper case, equal creation times that only the order found decides, a
// minor that repeats a channel code of the major's site, texts of equal length, memos, ratings, posters.
//
// A page that differs is written beside the expected one's name into the working folder, for a diff.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarn_lib/db/rsrc/request.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/vod/detail.hpp"
#include "tarn_web/web/vod/play.hpp"
#include "tarn_web/web/vod/testing/vod_db_test.hpp"
#include "util/runtime/runtime.hpp"

namespace tarn::web {
namespace {

namespace fs = std::filesystem;

// Ids in the opposite order to the order the records are stored in, so that neither order stands in for
// the other.
std::string fixed_id(int n) { return fmt::format("01900000-0000-8000-8000-{:012x}", 100000 - n); }

const std::string site_a = "01900000-0000-8000-8000-00000000a001";
const std::string site_b = "01900000-0000-8000-8000-00000000b001";

std::vector<lib::Episode> episodes(const std::string& tag, int count) {
  std::vector<lib::Episode> list;
  for (int i = 1; i <= count; ++i) {
    list.emplace_back(fmt::format("第{:02}集", i), fmt::format("https://media.example/{}/{:02}.m3u8", tag, i));
  }
  return list;
}

class GroupPagesTest : public testing::VodDbTest {
 protected:
  static void SetUpTestSuite() {
    VodDbTest::SetUpTestSuite();
    fs::path themes = fs::current_path() / "templates" / "default";
    fs::create_directories(themes);
    fs::copy(fs::path(TARN_SOURCE_DIR) / "templates" / "default", themes,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  void SetUp() override {
    replace_site_info({"Tarn", "default", {}});
    add_sites_and_channels();
    if (!stored_) {
      store_group();
      stored_ = true;
    }
  }

  static void add_sites_and_channels() {
    for (const auto& [id, title] : {std::pair{site_a, "甲站"}, std::pair{site_b, "乙站"}}) {
      lib::Site site;
      site.id = RecordId::parse(id).value();
      site.title = title;
      site.home_url = fmt::format("http://127.0.0.1:9/{}/", id);
      site.meta.open_id.admin.id = id;
      auto stored = lib::request_site([&](lib::SiteReply reply) {
        return lib::RsrcMsg::Get{site.id, std::move(reply)};
      });
      if (stored) continue;
      auto inserted = lib::request_site([&](lib::SiteReply reply) {
        return lib::RsrcMsg::Insert{lib::clone_site(site), std::move(reply)};
      });
      ASSERT_TRUE(inserted) << inserted.error().debug();
    }
    SettingChannel setting;
    setting.channels[site_a].items = {
        {.channel_code_source = "m3u8", .channel_code = "hd", .title = "高清", .weight = 9},
        {.channel_code_source = "yun", .channel_code = "yun", .title = "云播", .weight = 5},
        {.channel_code_source = "down", .channel_code = "", .title = "下载", .weight = 0},
    };
    setting.channels[site_b].items = {
        {.channel_code_source = "m3u8", .channel_code = "bhd", .title = "备用", .weight = 7},
        // A channel code of the major's site again: the lighter pair wins the code.
        {.channel_code_source = "mp4", .channel_code = "yun", .title = "云播乙", .weight = 3},
    };
    Runtime runtime(1);
    auto reply = make_reply<SettingResult>();
    auto get = request_setting(SettingMsg::Get{SettingCode::Channel, std::move(reply.first)}, std::move(reply.second));
    SettingResult row = runtime.block_on(std::move(get));
    ASSERT_TRUE(row) << row.error().text();
    row->data = setting_channel_to_json(setting).value();
    auto saved_reply = make_reply<SettingResult>();
    auto save = request_setting(SettingMsg::Save{*row, std::move(saved_reply.first)}, std::move(saved_reply.second));
    SettingResult saved = runtime.block_on(std::move(save));
    ASSERT_TRUE(saved) << saved.error().text();
  }

  // A record of the group; `n` names its id.
  static lib::Detail member(int n, std::string title, const std::string& major, std::int64_t created,
                            std::int64_t updated) {
    lib::Detail d;
    d.id = RecordId::parse(fixed_id(n)).value();
    d.created = created;
    d.modified = created;
    d.updated = updated;
    d.custom = 3;
    d.title = std::move(title);
    if (!major.empty()) d.meta.major = lib::Major{major};
    return d;
  }

  static void store_group() {
    const std::string major = fixed_id(1);
    lib::Detail m = member(1, "长河", "", 1000, 5000);
    m.data.alias = "长河";
    m.data.summary = "暂无简介";
    m.data.memo = "更新至第9集";
    m.data.class_ = "剧情";
    m.data.location = "大陆";
    m.data.actor = "甲";
    m.data.douban = lib::Douban{0, 0.0f};
    m.data.source[site_a].urls["m3u8"] = episodes("m", 3);
    m.data.source[site_a].urls["yun"] = episodes("m-yun", 1);
    m.data.source[site_a].urls["down"] = episodes("m-down", 1);
    insert(m);

    // 25 minors of the major, stored in the order of their numbers. Three creation times, so that most of
    // them tie.
    for (int i = 1; i <= 25; ++i) {
      lib::Detail c = member(100 + i, fmt::format("长河 {}", i), major, 2000 + (i % 3) * 100, 5000 + i * 10);
      c.data.poster = fmt::format("https://img.example/c{}.jpg", i);
      c.data.memo = i == 20 ? "已完结" : fmt::format("更新至第{}集", i);
      c.data.alias = fmt::format("长河{}", i);
      if (i % 2 == 1) {
        c.data.source[site_a].urls["m3u8"] = episodes(fmt::format("c{}", i), 2 + i % 4);
      } else {
        c.data.source[site_b].urls["m3u8"] = episodes(fmt::format("c{}", i), 1 + i % 5);
      }
      if (i == 7) c.data.source[site_b].urls["mp4"] = episodes("c7-mp4", 2);
      if (i == 3) c.data.published = 1700000000000;
      if (i == 4) c.data.published = 1600000000000;
      if (i == 5) c.data.douban = lib::Douban{0, 7.5f};
      if (i == 9) c.data.douban = lib::Douban{12345, 0.0f};
      if (i == 10) c.data.summary = "长河的故事。\n第二行 <b>粗</b> & \"引号\" 'x'";
      if (i == 11) c.data.summary = "暂无简介，这一段更长更长更长更长更长";
      // Equal lengths: the first merged stays.
      if (i == 12) c.data.subtitle = "第二季·上";
      if (i == 18) c.data.subtitle = "第二季·下";
      if (i == 14) c.data.kind = "电视剧";
      if (i == 16) c.data.tag = "古装,历史";
      insert(c);
    }
    // Minors of the 23rd, stored before those of the 25th and 24th.
    for (int i = 1; i <= 6; ++i) {
      lib::Detail x = member(200 + i, fmt::format("长河 x{}", i), fixed_id(123), i == 6 ? 2300 : 2200, 5100);
      x.data.poster = i % 2 == 0 ? "https://img.example/x.jpg" : "";
      if (i == 3) x.data.language = "国语·粤语";
      if (i == 4) x.data.director = "乙丙";
      if (i == 5) x.data.source[site_a].urls["m3u8"] = episodes("x5", 6);
      if (i == 6) {
        x.data.source[site_b].urls["m3u8"] = episodes("x6", 2);
        x.data.source[site_b].urls["mp4"] = episodes("x6-mp4", 3);
      }
      insert(x);
    }
    for (int i = 1; i <= 3; ++i) {
      lib::Detail g = member(210 + i, fmt::format("长河 g{}", i), fixed_id(125), 2200, 9000 + i);
      if (i == 2) g.data.language = "国语·英语";
      if (i == 2) g.data.source[site_a].urls["m3u8"] = episodes("g2", 4);
      if (i == 1) g.data.source[site_b].urls["m3u8"] = episodes("g1", 3);
      g.data.poster = fmt::format("https://img.example/g{}.jpg", i);
      insert(g);
    }
    lib::Detail k1 = member(221, "长河 k1", fixed_id(124), 2300, 5000);
    k1.data.source[site_b].urls["m3u8"] = episodes("k1", 5);
    k1.data.writer = "丁";
    insert(k1);
    lib::Detail k2 = member(222, "长河 k2", fixed_id(221), 2300, 5000);
    k2.data.source[site_a].urls["m3u8"] = episodes("k2", 7);
    k2.data.memo = "第11集";
    insert(k2);

    // What the page must not take: each of them would win if it were read.
    lib::Detail unasked = member(301, "长河 未问", fixed_id(101), 9999, 9999);  // the 1st minor is never asked about
    unasked.data.source[site_a].urls["m3u8"] = episodes("unasked", 9);
    insert(unasked);
    lib::Detail hidden = member(302, "长河 隐藏", major, 9999, 9999);
    hidden.custom = 1;
    hidden.data.source[site_b].urls["m3u8"] = episodes("hidden", 9);
    insert(hidden);
    lib::Detail under_hidden = member(303, "长河 隐藏之下", fixed_id(302), 9999, 9999);
    under_hidden.data.source[site_a].urls["m3u8"] = episodes("under-hidden", 9);
    insert(under_hidden);
    lib::Detail deleted = member(304, "长河 已删", major, 9999, 9999);
    deleted.deleted = 1234;
    deleted.data.source[site_b].urls["m3u8"] = episodes("deleted", 9);
    insert(deleted);
    lib::Detail under_deleted = member(305, "长河 已删之下", fixed_id(304), 9999, 9999);
    under_deleted.data.source[site_a].urls["m3u8"] = episodes("under-deleted", 9);
    insert(under_deleted);
    lib::Detail upper_link = member(306, "长河 大写", testing::upper(major), 9999, 9999);
    upper_link.data.source[site_a].urls["m3u8"] = episodes("upper", 9);
    insert(upper_link);
  }

  static Response get(const std::string& target, const auto& query) {
    http::request_header<> header;
    header.method(http::verb::get);
    header.target(target);
    Request request(std::move(header), nullptr);
    UserSession session;
    Runtime runtime(2);
    if constexpr (std::is_same_v<std::decay_t<decltype(query)>, IdQuery>) {
      return runtime.block_on(vod_detail_page(request, session, query));
    } else {
      return runtime.block_on(vod_play_page(request, session, query));
    }
  }

  // The page must be the stored one, byte for byte.
  static void expect_stored_page(const Response& page, const std::string& name) {
    ASSERT_EQ(page.status(), http::status::ok) << name << ": " << page.body();
    fs::path stored = fs::path(TARN_SOURCE_DIR) / "tarn_web" / "web" / "vod" / "tests" / "group_pages" / name;
    std::ifstream in(stored, std::ios::binary);
    std::ostringstream expected;
    expected << in.rdbuf();
    if (page.body() == expected.str()) return;
    fs::path actual = fs::current_path() / name;
    std::ofstream(actual, std::ios::binary) << page.body();
    ADD_FAILURE() << name << " differs from " << stored << "; the page answered is in " << actual;
  }

  static inline bool stored_ = false;
};

TEST_F(GroupPagesTest, DetailPageOfTheGroupIsTheStoredPage) {
  const std::string major = fixed_id(1);
  expect_stored_page(get("/vod/detail/?id=" + major, IdQuery{major}), "detail.html");
}

TEST_F(GroupPagesTest, PlayPagesOfTheGroupAreTheStoredPages) {
  const std::string major = fixed_id(1);
  struct Case {
    std::string ch;
    std::uint64_t ep;
    std::string name;
  };
  const Case cases[] = {{"hd", 2, "play_hd_2.html"},
                        {"hd", 7, "play_hd_7.html"},
                        {"bhd", 1, "play_bhd_1.html"},
                        {"yun", 3, "play_yun_3.html"}};
  for (const auto& c : cases) {
    auto target = fmt::format("/vod/play/?id={}&ch={}&ep={}", major, c.ch, c.ep);
    expect_stored_page(get(target, PlayQuery{major, c.ch, c.ep}), c.name);
  }
}

TEST_F(GroupPagesTest, MembersLeadToTheMajorAndWhatIsLeftOutStaysOut) {
  const std::string major = fixed_id(1);
  for (int n : {101, 125, 222}) {
    auto page = get("/vod/detail/?id=" + fixed_id(n), IdQuery{fixed_id(n)});
    EXPECT_EQ(page.status(), http::status::permanent_redirect) << n;
    EXPECT_EQ(page.header(http::field::location), "?id=" + major) << n;
  }
  // Under a hidden or deleted minor, the chain breaks.
  for (int n : {303, 305}) {
    auto page = get("/vod/detail/?id=" + fixed_id(n), IdQuery{fixed_id(n)});
    EXPECT_EQ(page.status(), http::status::not_found) << n;
  }
  auto play = get("/vod/play/?id=" + fixed_id(222) + "&ch=hd&ep=2", PlayQuery{fixed_id(222), "hd", 2});
  EXPECT_EQ(play.status(), http::status::permanent_redirect);
  EXPECT_EQ(play.header(http::field::location), "?id=" + major + "&ch=hd&ep=2");
}

}  // namespace
}  // namespace tarn::web
