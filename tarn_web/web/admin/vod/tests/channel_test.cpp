// The channel page's edit rules: the duplicate check across every site, the item a form names, and the
// change lines.
#include "tarn_web/web/admin/vod/channel.hpp"

#include <gtest/gtest.h>

#include "util/testing/log_capture.hpp"

namespace tarn::web {
namespace {

const std::string site_a = "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b";
const std::string site_b = "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2c";
const std::string site_c = "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2d";
const std::string site_d = "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2e";

// Sites C and D as the crawler leaves them: each list's source code is its channel code.
SettingChannel setting() {
  SettingChannel s;
  s.channels[site_a].items = {{"m3u8", "hd", "高清", 9}, {"yun", "", "云播", 5}, {"down", "", "下载", 0}};
  s.channels[site_b].items = {{"m3u8", "sd", "标清", 3}, {"m3u8", "dup", "重复", 1}};
  s.channels[site_c].items = {{"ckm3u8", "ckm3u8", "ckm3u8", 0}, {"wjm3u8", "wjm3u8", "wjm3u8", 0}};
  s.channels[site_d].items = {{"ckm3u8", "ckm3u8", "ckm3u8", 0}};
  return s;
}

TEST(ChannelEdit, DuplicateCodesAcrossSitesButNeverTheEditedItemOrAnEmptyCode) {
  struct Case {
    std::string site, source, code;
    std::optional<std::string> clash;
  } cases[] = {
      {site_b, "m3u8", "hd", "m3u8"},  // another site's item has it
      {site_a, "yun", "hd", "m3u8"},   // another item of the same site
      {site_a, "m3u8", "hd", {}},      // the item's own unchanged code
      {site_a, "m3u8", "", {}},        // empty codes may repeat
      {site_a, "down", "", {}},
      {site_a, "m3u8", "new", {}},
      {site_a, "m3u8", "HD", {}},      // compared byte for byte
      {"gone", "m3u8", "sd", "m3u8"},  // the site key takes part in "the edited item"
      // A code the item keeps is no new duplicate, however many other sites have it ...
      {site_c, "ckm3u8", "ckm3u8", {}},
      {site_d, "ckm3u8", "ckm3u8", {}},
      // ... but taking another item's code still is, and so is a kept code for an item the form misnames.
      {site_c, "wjm3u8", "ckm3u8", "ckm3u8"},
      {site_d, "ckm3u8", "wjm3u8", "wjm3u8"},
      {site_c, "none", "ckm3u8", "ckm3u8"},
  };
  const SettingChannel s = setting();
  for (const auto& c : cases)
    EXPECT_EQ(duplicate_channel_code(s, c.site, c.source, c.code), c.clash)
        << c.site << " " << c.source << " " << c.code;
}

TEST(ChannelEdit, TheFormNamesTheFirstItemOfItsSourceInTheSiteKeyedExactly) {
  SettingChannel s = setting();
  EXPECT_EQ(find_channel_item(s.channels[site_b].items, "m3u8"), 0u);
  EXPECT_EQ(find_channel_item(s.channels[site_b].items, "M3U8"), std::nullopt);
  ChannelItem* item = find_edited_item(s, site_b, "m3u8");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->channel_code, "sd");
  std::string upper = site_a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(find_edited_item(s, upper, "m3u8"), nullptr);
  EXPECT_EQ(find_edited_item(s, site_a, "none"), nullptr);
}

TEST(ChannelEdit, EachChangeIsLoggedWithTheOldValueFirst) {
  tarn::testing::LogCapture log("tarn_web::web::admin::vod::channel=info");
  ChannelItem item{"m3u8", "hd", "高清", 9};
  edit_channel_item(item, "admin", "hd", "高清", 9);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Admin `admin` is editing channel hd"});
  edit_channel_item(item, "admin", " 4k", "超清 ", 0);
  EXPECT_EQ(item, (ChannelItem{"m3u8", " 4k", "超清 ", 0}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Admin `admin` is editing channel hd",
                                "Admin `admin` is editing channel hd",
                                "Edit weight `9` -> `0`",
                                "Edit title `高清` -> `超清 `",
                                "Edit channel code `hd` -> ` 4k`",
                            }));
}

}  // namespace
}  // namespace tarn::web
