// The built-in templates of the video list, the video record page, the channel page, the crawled items
// page and the resource sites page, rendered by the real admin render helper: what each shows, and that
// crawled or admin-set text lands escaped, percent-encoded inside links and as string literals inside
// scripts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tarn_web/web/prelude/lua_helpers.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"

namespace tarn::web {
namespace {

// Text that breaks out of every context it could land in.
const std::string hostile = "</script><script>alert(1)</script>\"'><img src=x onerror=alert(2)>&#+%\r\njavascript:";
// The two ids differ only in their last hex digit. They are used as the record and its major, or
// as two sites.
const std::string id_a = "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b";
const std::string id_b = "0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2c";
constexpr std::int64_t noon = 1714564800000;  // 2024-05-01 12:00:00 UTC

// Offset source that always answers 0, so the times on each page are rendered in UTC.
std::optional<std::int32_t> utc() { return 0; }

class CatalogueTemplates : public ::testing::Test {
 protected:
  // Installed for each test and cleared in TearDown, so other tests do not inherit the UTC offset
  // source.
  void SetUp() override { set_utc_offset_source(utc); }
  void TearDown() override { set_utc_offset_source(nullptr); }

  // Common page data for a signed-in super admin. Current is the page's own URL, and the sign-in
  // and sign-out links are left empty.
  static Com com(std::string title, std::string current) {
    return Com{.site = {.title = "Tarn"},
               .title = std::move(title),
               .user = {.signed_in = true, .is_super_admin = true, .is_admin = true},
               .urls = {.admin = "/admin/",
                        .my = "/my/",
                        .current = current,
                        .sign_in = "",
                        .sign_out = "",
                        .sign_up = "",
                        .sign_out_home = ""}};
  }
  // Records a failed render as a test failure and returns an empty page, so the has checks that
  // follow fail instead of dereferencing an error.
  static std::string render(std::string_view name, const std::string& text, PageData data) {
    auto html = render_admin_page_now(BuiltinBase::Admin, name, text, data);
    EXPECT_TRUE(html) << html.error().text();
    return html ? *html : "";
  }
  // Nothing of the hostile text reached the page as markup, and no script element holds a "</script".
  static void expect_contained(const std::string& html) {
    // Both probes are the start of markup in hostile. If either appears unescaped, the hostile
    // text was not escaped.
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    std::size_t opened = 0, closed = 0;
    // Each search resumes one byte past the last match, so every occurrence is counted once.
    for (auto at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) ++opened;
    for (auto at = html.find("</script>"); at != std::string::npos; at = html.find("</script>", at + 1)) ++closed;
    EXPECT_EQ(opened, closed);
    // The page must hold at least one script, so that equal counts prove something.
    EXPECT_NE(opened, 0u);
  }
  // Plain substring test used by every check below.
  static bool has(const std::string& html, std::string_view part) { return html.find(part) != std::string::npos; }
};

// The first row has custom 3 and no major, so it is a public major. The second has custom 1 and
// names the first as its major, so it is a hidden minor.
TEST_F(CatalogueTemplates, VideoListRowsMarkersLinksAndTimes) {
  AdminVodListPage page{.com = com("可点播资源", "/admin/vod/"),
                        .offset_prev = 0,
                        .offset_next = 50,
                        .kw = "",
                        .count_last_24_hours = 7,
                        .count_all = 123,
                        .vods = {{.id = id_a,
                                  .modified = 0,
                                  .created = noon,
                                  .updated = noon + 60000,
                                  .custom = 3,
                                  .title = "大片",
                                  .major_id = "",
                                  .site = {.title = "站 A"}},
                                 {.id = id_b,
                                  .modified = noon,
                                  .created = noon,
                                  .updated = noon,
                                  .custom = 1,
                                  .title = "a&b#c+d%e",
                                  .major_id = id_a,
                                  .site = {.title = ""}}}};
  // The video list template is rendered with the page data.
  std::string html = render("vod/index.html", builtin::vod_index_html, page);
  EXPECT_TRUE(has(html, "最近 24 小时更新：7&nbsp;共：123"));
  EXPECT_TRUE(has(html, R"(<option value="hide">隐藏</option><option value="show">取消隐藏</option>)"));
  // The major is marked, public, and links to its public page; the hidden minor is greyed and searched for
  // by its title, percent-encoded.
  EXPECT_TRUE(has(
      html,
      fmt::format(
          R"(<div class="vod-major">*</div><div class="vod-title"><a href="/admin/vod/detail/?id={}" target="_blank" title="大片">大片</a>)",
          id_a)));
  EXPECT_TRUE(has(html, fmt::format(R"(<a href="/vod/detail/?id={}" target="_blank">详情页</a>)", id_a)));
  EXPECT_TRUE(has(html, fmt::format(R"(title="a&amp;b#c+d%e" class="vod-disabled">a&amp;b#c+d%e</a>)")));
  // The hidden row's search link percent-encodes its title: & becomes %26, # becomes %23, +
  // becomes %2B and % becomes %25.
  EXPECT_TRUE(has(html, R"(<a href="/admin/vod/?kw=a%26b%23c%2Bd%25e">搜索</a>)"));
  EXPECT_TRUE(
      has(html, fmt::format(R"(<a href="#" class="copy-id" data-id="{}" title="复制 ID 到剪贴板">ID</a>)", id_b)));
  EXPECT_TRUE(has(html, R"(<input type="checkbox" name="ids" value=")" + id_b + R"(" form="vods-form">)"));
  // Month, day, hours and minutes, the whole time as tooltip; a modified time of 0 is an empty cell.
  EXPECT_TRUE(has(
      html,
      R"(<div class="vod-time" title="2024-05-01 12:01:00">05-01 12:01</div><div class="vod-time"></div><div class="vod-time" title="2024-05-01 12:00:00">05-01 12:00</div>)"));
  // With offset_prev 0 and offset_next 50, both page links appear, carrying no keyword.
  EXPECT_TRUE(has(html, R"(<a href=".">首页</a><a href="?o=0">上一页</a><a href="?o=50">下一页</a>)"));
  EXPECT_TRUE(has(html, "document.getElementsByClassName(\"copy-id\")"));
  EXPECT_TRUE(has(html, "id=\"back-to-top\""));
}

TEST_F(CatalogueTemplates, VideoListKeywordTravelsEncodedAndTheLastPageHasNoNextLink) {
  // offset_next 0 marks the last page. A keyword, a row title, a major id and a site title all
  // carry the hostile text.
  AdminVodListPage page{.com = com("x", "/admin/vod/?kw=x"), .offset_prev = 70, .offset_next = 0, .kw = hostile};
  page.vods.push_back({.id = id_a, .title = hostile, .major_id = id_b, .site = {.title = hostile}});
  std::string html = render("vod/index.html", builtin::vod_index_html, page);
  expect_contained(html);
  const std::string kw = url_enc(hostile);
  // The keyword is carried into each page link percent-encoded, and the & between parameters is
  // written as &amp;.
  EXPECT_TRUE(has(html, fmt::format(R"(<a href="?kw={0}">首页</a><a href="?kw={0}&amp;o=70">上一页</a></div>)", kw)));
  EXPECT_FALSE(has(html, "下一页"));
  // In the search box's value attribute, quotes become &#34; and &#39;.
  EXPECT_TRUE(has(html, R"(value="&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#34;&#39;&gt;&lt;img)"));
}

// The first row fills every text field with the hostile text and has a rating id. The second has a
// score but no rating id.
TEST_F(CatalogueTemplates, CrawledItemsRatingLinkOnlyWithAnIdAndTheirOwnTooltips) {
  CrawledListPage page{.com = com("已采集资源", "/admin/vod/crawled/"),
                       .offset_prev = 0,
                       .offset_next = 0,
                       .kw = "",
                       .count_last_24_hours = 1,
                       .count_all = 2};
  page.vods.push_back({.id = id_a,
                       .modified = 0,
                       .created = noon,
                       .updated = noon,
                       .title = hostile,
                       .kind = hostile,
                       .memo = hostile,
                       .site = {.title = hostile},
                       .douban = {.id = "1234", .score = "8.1"}});
  page.vods.push_back({.id = id_b,
                       .modified = noon,
                       .created = noon,
                       .updated = noon,
                       .title = "t",
                       .kind = "",
                       .memo = "",
                       .site = {.title = ""},
                       .douban = {.id = "", .score = "7.0"}});
  std::string html = render("rsrc/index.html", builtin::rsrc_index_html, page);
  expect_contained(html);
  // The rating link is built from the rating id. Without an id, the score (7.0 here) is not shown
  // at all.
  EXPECT_TRUE(has(html, R"(<a href="https://movie.douban.com/subject/1234/" target="_blank">8.1</a>)"));
  EXPECT_FALSE(has(html, "7.0"));
  EXPECT_TRUE(has(html, R"(<option value="hide">隐藏（不在前台显示）</option>)"));
  EXPECT_TRUE(has(html, R"(title="最近一次抓取的时间，留空表示新抓取的">编辑时间 ⍰)"));
  EXPECT_TRUE(has(html, fmt::format(R"(<a href="/vod/detail/?id={}" target="_blank">详情页</a>)", id_b)));
  // offset_next 0 means there is no next-page link.
  EXPECT_TRUE(has(html, R"(<a href=".">首页</a><a href="?o=0">上一页</a></div>)"));
}

// The record has two sources keyed by channel code. There are four channel rows: two match those
// codes, one repeats hd for another site, and one names a code the record lacks.
TEST_F(CatalogueTemplates, RecordPageShowsMajorMinorsAndEpisodesByChannel) {
  VodRecordPage page{.com = com("片", "/admin/vod/detail/?id=" + id_a)};
  page.vod = {.id = id_a,
              .title = "片 <1>",
              .updated = noon,
              .published = noon,
              .poster = "http://p.test/a.jpg",
              .summary_html = "一<br>二",
              .memo = "更新至第9集",
              .douban = {.id = "", .score = "0.0"}};
  // The first episode's address is a javascript: URL. It must only ever show up inside an escaped
  // title attribute.
  page.vod.sources["hd"] = {.site = {.id = id_b},
                            .channel = {.code = "hd", .title = "高清"},
                            .urls = {{"第1集", "javascript:alert(3)"}, {"第2集", "http://v.test/2.m3u8"}}};
  // A code holding & checks percent-encoding of the ch parameter in play links.
  page.vod.sources["a&b"] = {
      .site = {.id = id_b}, .channel = {.code = "a&b", .title = "奇怪"}, .urls = {{"全集", "http://v.test/all"}}};
  page.channels = {{.site_id = id_b,
                    .site_title = "站",
                    .channel_code_source = "m3u8",
                    .channel_code = "hd",
                    .title = "高清线路",
                    .weight = 9},
                   {.site_id = id_b,
                    .site_title = "站",
                    .channel_code_source = "x",
                    .channel_code = "a&b",
                    .title = "奇怪线路",
                    .weight = 5},
                   {.site_id = id_a,
                    .site_title = "另一站",
                    .channel_code_source = "m3u8",
                    .channel_code = "hd",
                    .title = "另一站的高清",
                    .weight = 3},
                   {.site_id = id_b,
                    .site_title = "站",
                    .channel_code_source = "y",
                    .channel_code = "none",
                    .title = "没有的线路",
                    .weight = 1}};
  // The major's id is the hostile text, and its minors include this record (id_a), which the page
  // must leave out.
  page.major = {.id = hostile, .minors = {{.id = id_b, .title = "甲"}, {.id = id_a, .title = "自己"}}};
  page.minors = {{.id = id_b, .title = "乙"}};
  std::string html = render("rsrc/detail.html", builtin::rsrc_detail_html, page);
  expect_contained(html);
  EXPECT_TRUE(has(html, "<div>一<br>二</div>"));
  EXPECT_TRUE(has(html, "<div>2024-05-01</div>"));
  // The score appears as plain text because the rating id is empty.
  EXPECT_TRUE(has(html, "<div>0.0</div>"));  // no rating id: no link
  EXPECT_TRUE(has(html, fmt::format(R"(<a href="/vod/detail/?id={}" target="_blank">片 &lt;1&gt;</a>)", id_a)));
  // The major: filled in by a script, linked by its id (percent-encoded), shown with this record's title.
  EXPECT_TRUE(has(html, "document.getElementById(\"major-id\").value = " + js_str(hostile) + ";"));
  EXPECT_TRUE(has(html, fmt::format(R"(<a href="/admin/vod/detail/?id={}" title=")", url_enc(hostile))));
  // The major's other minors, numbered by their place in its list; this record left out.
  EXPECT_TRUE(has(
      html, fmt::format(R"(<span class="minor">1.<a href="/admin/vod/detail/?id={0}" title="{0}">甲</a></span></div>)",
                        id_b)));
  EXPECT_FALSE(has(html, "自己"));
  EXPECT_TRUE(
      has(html, fmt::format(R"(<span class="minor">1.<a href="/admin/vod/detail/?id={0}" title="{0}">乙</a>)", id_b)));
  // Channels in row order, only those the record has; play addresses only as tooltips.
  auto hd = html.find("高清线路"), odd = html.find("奇怪线路");
  ASSERT_NE(hd, std::string::npos);
  EXPECT_LT(hd, odd);
  EXPECT_FALSE(has(html, "没有的线路"));
  // A code that another site's row shares lists its episodes once, under the first row's title.
  EXPECT_FALSE(has(html, "另一站的高清"));
  const std::string first_hd = fmt::format(R"(<a href="/vod/play/?id={}&amp;ch=hd&amp;ep=1")", id_a);
  // Searching again from one past the first match finds nothing, so the hd play link for episode 1
  // appears only once.
  EXPECT_EQ(html.find(first_hd, html.find(first_hd) + 1), std::string::npos);
  // The play address appears only in the tooltip, after the escaped title. The link itself goes
  // through the play page.
  EXPECT_TRUE(has(
      html, fmt::format(
                R"x(<a href="/vod/play/?id={}&amp;ch=hd&amp;ep=1" title="片 &lt;1&gt; javascript:alert(3)">第1集</a>)x",
                id_a)));
  // The code a&b is percent-encoded as a%26b in the ch parameter.
  EXPECT_TRUE(has(html, fmt::format(R"(<a href="/vod/play/?id={}&amp;ch=a%26b&amp;ep=1")", id_a)));
}

// With an empty major id there is no script that fills the major, and no list of included minors,
// even though minors still names this record.
TEST_F(CatalogueTemplates, RecordPageWithoutMajorHasNoMajorLinkOrScript) {
  VodRecordPage page{.com = com("片", "/admin/vod/detail/?id=" + id_a)};
  page.vod = {.id = id_a, .title = "片", .douban = {.id = "42", .score = "8.0"}};
  page.major = {.id = "", .minors = {{.id = id_a, .title = "自己"}}};
  std::string html = render("rsrc/detail.html", builtin::rsrc_detail_html, page);
  EXPECT_FALSE(has(html, "major-id\").value"));
  EXPECT_FALSE(has(html, "包含："));
  EXPECT_TRUE(has(html, R"(<a href="https://movie.douban.com/subject/42/" target="_blank">8.0</a>)"));
  // An unset published time leaves the release date cell empty.
  EXPECT_TRUE(has(html, R"(<div class="label">上映时间：</div><div></div>)"));
  // The placeholder tells the admin to enter an ID or leave it empty.
  EXPECT_TRUE(has(html, R"(placeholder="填入 ID 或留空")"));
}

TEST_F(CatalogueTemplates, ChannelPageRowsScriptDataAndTheMessage) {
  // The error message wraps the hostile text, and the one channel row holds it in every text
  // field.
  ChannelPage page{.com = com("线路", "/admin/vod/channel/"), .err_msg = "与 " + hostile + " 的线路编码重复"};
  page.channels = {{.site_id = id_b,
                    .site_title = hostile,
                    .channel_code_source = hostile,
                    .channel_code = hostile,
                    .title = hostile,
                    .weight = 7}};
  // value_or leaves a failed render as an empty page, which expect_contained then rejects because
  // the page has no script.
  std::string html =
      render_admin_page_now(BuiltinBase::Admin, "vod/channel.html", builtin::vod_channel_html, page).value_or("");
  expect_contained(html);
  // The message reaches the script as a js_str literal and the page body as escaped text.
  EXPECT_TRUE(has(html, "var err = " + js_str(page.err_msg) + ";"));
  EXPECT_TRUE(has(html, R"(<p class="err-msg">与 &lt;/script&gt;)"));
  EXPECT_TRUE(has(html, "site_title: " + js_str(hostile) + ","));
  EXPECT_TRUE(has(html, "weight: 7 }"));
  EXPECT_TRUE(has(html, "<th>站点</th><th>源站编码</th><th>播放编码</th><th>名称</th><th>权重</th>"));
}

// The first site is crawling details, so its link is the stop link. The second has an id with a
// space and an &, which must be percent-encoded.
TEST_F(CatalogueTemplates, SiteListRowsCrawlLinksWithTheTokenAndTheAlert) {
  SiteListPage page{.com = com("资源站点", "/admin/vod/site/"),
                    .offset_prev = 0,
                    .offset_next = 0,
                    .err_msg = "不能在 `" + hostile + "` 爬虫运行时编辑站点",
                    .link_token = "0123abcd"};
  page.sites = {{.id = id_a,
                 .title = hostile,
                 .home_url = "https://a.test/?a=1&b=2",
                 .detail_interval = 3000,
                 .detail_hours_before = 3,
                 .detail_sleep_minutes = 20,
                 .crawling_detail = true},
                {.id = "x y&z",
                 .title = "安",
                 .home_url = "https://b.test",
                 .detail_interval = 1000,
                 .detail_hours_before = 0,
                 .detail_sleep_minutes = 0}};
  std::string html = render("rsrc/site.html", builtin::rsrc_site_html, page);
  expect_contained(html);
  // a=stop is added only for a site whose crawling_detail is true. Every crawl link carries the
  // link_token.
  EXPECT_TRUE(has(
      html,
      fmt::format(
          R"(<a class="crawl-link" href="/admin/vod/site/crawl/?id={}&amp;t=detail&amp;a=stop&amp;token=0123abcd">停止采集详情</a>)",
          id_a)));
  // The id "x y&z" is encoded as x%20y%26z, and the site is not crawling, so the link has no a
  // parameter.
  EXPECT_TRUE(has(
      html,
      R"(<a class="crawl-link" href="/admin/vod/site/crawl/?id=x%20y%26z&amp;t=detail&amp;token=0123abcd">采集详情</a>)"));
  // The crawling site's row gets the extra crawling class.
  EXPECT_TRUE(has(html, R"(<div class="site crawling">)"));
  EXPECT_TRUE(has(html, R"(title="https://a.test/?a=1&amp;b=2">https://a.test/?a=1&amp;b=2</div>)"));
  // The script row data: strings pass through js_str, and the numbers are written bare.
  EXPECT_TRUE(has(html, "{ id: " + js_str(id_a) + ", title: " + js_str(hostile) +
                            ", home_url: \"https://a.test/?a=1\\u0026b=2\", interval: 3000, hours_before: 3, "
                            "detail_sleep_minutes: 20 },"));
  EXPECT_TRUE(has(html, "var err = " + js_str(page.err_msg) + ";"));
  EXPECT_TRUE(has(html, R"(title="设为 0 表示不自动采集")"));
  EXPECT_TRUE(has(html, R"(<input type="number" name="interval" min="0" max="4294967295" value="3000")"));
  // offset_prev 0 on this page still leaves no previous-page link.
  EXPECT_FALSE(has(html, "上一页"));
  // The form posts to the page itself.
  EXPECT_TRUE(has(html, R"(<form method="POST" id="site-form">)"));
}

}  // namespace
}  // namespace tarn::web
