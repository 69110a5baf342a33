/*
 * Unit tests for the collection functions: building the collection API URL and page URLs, reading
 * a page body into its items and page count, turning one item into a Crawled record, and reading
 * vod_time text. Each table-driven test runs its cases in a loop and streams the case's input into
 * every failing expectation. site_with_page supplies the Site whose stored page number for one
 * crawler kind drives the page query, and parse supplies JSON items for the record tests.
 */
#include "tarn_lib/func/collection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "util/misc/time.hpp"

namespace tarn::lib {
namespace {

// The id argument is fixed only so that every site gets a valid record id; the tests read only the
// stored page number.
Site site_with_page(CrawlerKind kind, std::uint32_t page) {
  Site site;
  site.id = new_record_id(1700000000000);
  site.meta.crawling.block(kind).crawled.page = page;
  return site;
}

TEST(CollectionApiUrl, AppendsTheDefaultPathOnlyToSchemeAndHost) {
  struct Case {
    std::string_view home, expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://example.com", "https://example.com/api.php/provide/vod/"},
           {"https://example.com/", "https://example.com/"},
           {"https://example.com/api.php/provide/vod/at/json/", "https://example.com/api.php/provide/vod/at/json/"},
           {"http://a/", "http://a/"},  // offset 8 is the "/" after a one-character host
           {"http://ab", "http://ab/api.php/provide/vod/"},
           {"http://example.com", "http://example.com/api.php/provide/vod/"},
           {"https://", "https:///api.php/provide/vod/"},  // not longer than 8 bytes
           {"", "/api.php/provide/vod/"},
           {"http://a\xc3\xa9/x", "http://a\xc3\xa9/x"},                     // offset 8 starts "é"
           {"http://\xc3\xa9/x", "http://\xc3\xa9/x/api.php/provide/vod/"},  // offset 8 is inside "é"
           {"example.com", "example.com/api.php/provide/vod/"},
       })
    EXPECT_EQ(collection_api_url(c.home), c.expected) << "home: " << c.home;
}

TEST(PageUrl, PairsFollowInOrderAfterAnyExistingQuery) {
  std::vector<QueryPair> h24{{"h", "24"}};
  struct Case {
    CrawlerKind kind;
    std::uint32_t saved;
    std::vector<QueryPair> extra;
    std::string collection, expected;
  };
  // The kind gives ac. pg is the saved page plus one and is left out only when the saved page is
  // 0. The extra pairs come last, after any existing query and before any fragment.
  for (const Case& c : std::vector<Case>{
           {CrawlerKind::List,
            0,
            {},
            "https://example.com/api.php/provide/vod/",
            "https://example.com/api.php/provide/vod/?ac=list"},
           {CrawlerKind::Detail, 4, h24, "https://example.com/api.php/provide/vod/",
            "https://example.com/api.php/provide/vod/?ac=detail&pg=5&h=24"},
           {CrawlerKind::List, 1, h24, "https://example.com/vod/?type=json&x=1",
            "https://example.com/vod/?type=json&x=1&ac=list&pg=2&h=24"},
           {CrawlerKind::List, 0, {}, "https://example.com/vod/?", "https://example.com/vod/?ac=list"},
           {CrawlerKind::Detail, 0, {}, "https://example.com/vod/#top", "https://example.com/vod/?ac=detail#top"},
           // The addition wraps like unsigned 32-bit arithmetic.
           {CrawlerKind::List, 4294967295u, {}, "http://a/", "http://a/?ac=list&pg=0"},
           // Scheme and host come out in lower case, an empty path as "/".
           {CrawlerKind::List, 0, {}, "HTTP://Example.COM:8080", "http://example.com:8080/?ac=list"},
           // Form encoding: letters, digits and *-._ unchanged, a space as "+", all else as %XX.
           {CrawlerKind::List,
            0,
            {{"k y", "a b&c=d/é*-._~+"}},
            "http://a/",
            "http://a/?ac=list&k+y=a+b%26c%3Dd%2F%C3%A9*-._%7E%2B"},
       }) {
    auto pairs = page_pairs(site_with_page(c.kind, c.saved), c.kind, c.extra);
    auto url = page_url(c.collection, pairs);
    ASSERT_TRUE(url) << c.collection << ": " << url.error().text();
    EXPECT_EQ(*url, c.expected);
  }
}

TEST(PageUrl, ReadsTheCollectionUrlAsABrowserDoes) {
  std::vector<QueryPair> pairs{{"ac", "list"}};
  struct Case {
    std::string_view collection, expected;
  };
  // The cases cover conversion of an international host to ASCII, backslashes read as slashes,
  // dropping the scheme's default port, removing dot segments, trimming leading blanks, rewriting
  // IPv6 in canonical lower-case form, and percent-encoding non-ASCII while leaving an invalid
  // "%zz" alone.
  for (const Case& c : std::initializer_list<Case>{
           {"https://资源站.com/api.php/provide/vod/", "https://xn--b9w05xdmo.com/api.php/provide/vod/?ac=list"},
           {"http://example.com/视频 列表/", "http://example.com/%E8%A7%86%E9%A2%91%20%E5%88%97%E8%A1%A8/?ac=list"},
           {"http:\\\\example.com\\api.php\\provide\\vod\\", "http://example.com/api.php/provide/vod/?ac=list"},
           {"http://example.com/vod/?wd=%zz&t=中", "http://example.com/vod/?wd=%zz&t=%E4%B8%AD&ac=list"},
           {"http://Example.COM:80/", "http://example.com/?ac=list"},
           {"https://example.com:443/a/../vod/./", "https://example.com/vod/?ac=list"},
           {" http://[::FFFF:127.0.0.1]:8080/vod/#top", "http://[::ffff:7f00:1]:8080/vod/?ac=list#top"},
           {"http://127.0.0.1.NIP.io:45111/api.php/provide/vod/",
            "http://127.0.0.1.nip.io:45111/api.php/provide/vod/?ac=list"},
       }) {
    auto url = page_url(c.collection, pairs);
    ASSERT_TRUE(url) << c.collection << ": " << url.error().debug();
    EXPECT_EQ(*url, c.expected);
  }
}

// Only to be refused by the client: the address is read by the generic syntax, its host whole.
TEST(PageUrl, ReadsAnotherSchemeByTheGenericSyntax) {
  std::vector<QueryPair> pairs{{"ac", "list"}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ftp://1.2.3.4A.NIP.io", "ftp://1.2.3.4a.nip.io/?ac=list"},
      {"ftp://[V1.x]:21", "ftp://[v1.x]:21/?ac=list"},
      {"FTP://u@Example.COM:21/x?y#f", "ftp://u@example.com:21/x?y&ac=list#f"},
  };
  for (const auto& [collection, expected] : cases) {
    auto url = page_url(collection, pairs);
    ASSERT_TRUE(url) << collection << ": " << url.error().debug();
    EXPECT_EQ(*url, expected);
  }
}

TEST(PageUrl, FailsWithoutSchemeOrHost) {
  std::vector<QueryPair> pairs{{"ac", "list"}};
  // The refusals cover a missing scheme, a file URL without a host, a relative path, a space in
  // the host, a port above 65535, an unclosed IPv6 bracket, an IPv4 part above 255, an empty ftp
  // host and a non-numeric port.
  for (std::string_view collection :
       {"example.com/api.php/provide/vod/", "localhost:8080/api.php/provide/vod/", "file:///api.php/provide/vod/",
        "/api.php/provide/vod/", "http://exa mple.com/", "http://example.com:99999/", "https://[::1/",
        "http://256.1.1.1/", "ftp:///x", "ftp://1.2.3.4a:x/"}) {
    auto url = page_url(collection, pairs);
    ASSERT_FALSE(url) << collection << " gave " << *url;
    EXPECT_TRUE(std::holds_alternative<LibError::Http>(url.error().value)) << url.error().debug();
  }
}

TEST(ReadPage, ChecksListBeforePagecountAndFailsWithTheirErrors) {
  Site site = site_with_page(CrawlerKind::List, 0);
  enum class Fails { Http, List, Pagecount, Json };
  struct Case {
    std::string_view body;
    Fails fails;
  };
  // Bodies that are not one whole JSON document, including trailing text or a second value, fail
  // as Http errors. A list that is missing or not an array is reported even when pagecount is also
  // wrong, so list is checked first.
  for (const Case& c : std::initializer_list<Case>{
           {"not json", Fails::Http},
           {R"({"list":[],"pagecount":1} trailing)", Fails::Http},
           {R"({"list":[],"pagecount":1}{})", Fails::Http},
           {"[]", Fails::List},
           {R"({"list":null,"pagecount":1})", Fails::List},
           {R"({"list":{},"pagecount":1})", Fails::List},
           {R"({"pagecount":"x"})", Fails::List},  // list is looked at first
           {R"({"list":[]})", Fails::Pagecount},
           {R"({"list":[{"vod_id":1}]})", Fails::Pagecount},
           {R"({"list":[],"pagecount":"3"})", Fails::Json},
           {R"({"list":[],"pagecount":null})", Fails::Json},
           {R"({"list":[],"pagecount":1.5})", Fails::Json},
           {R"({"list":[],"pagecount":3.0})", Fails::Json},
           {R"({"list":[],"pagecount":-1})", Fails::Json},
           {R"({"list":[],"pagecount":4294967296})", Fails::Json},
       }) {
    auto page = read_page(c.body, "http://a/", site, CrawlerKind::List);
    ASSERT_FALSE(page) << c.body;
    const auto& v = page.error().value;
    switch (c.fails) {
      case Fails::Http:
        EXPECT_TRUE(std::holds_alternative<LibError::Http>(v)) << c.body << ": " << page.error().debug();
        break;
      case Fails::List: EXPECT_EQ(page.error().text(), "Invalid Value: Not found `$.list`") << c.body; break;
      case Fails::Pagecount: EXPECT_EQ(page.error().text(), "Invalid Value: Not found `$.pagecount`") << c.body; break;
      case Fails::Json:
        EXPECT_TRUE(std::holds_alternative<LibError::Json>(v)) << c.body << ": " << page.error().debug();
        break;
    }
  }
}

TEST(ReadPage, ReadsItemsInOrderWithThePageCount) {
  Site site = site_with_page(CrawlerKind::Detail, 0);
  // Blanks around the body, member order and unknown members do not matter. An element that is not
  // an object, such as 5, still becomes an item with an empty code.
  auto page = read_page(
      " \n{\"pagecount\":4294967295,\"list\":[{\"vod_id\":1,\"vod_name\":\"a\"},5,{\"vod_id\":2}],"
      "\"other\":true}\r\n",
      "http://a/", site, CrawlerKind::Detail);
  ASSERT_TRUE(page) << page.error().debug();
  EXPECT_EQ(page->pagecount, 4294967295u);
  ASSERT_EQ(page->items.size(), 3u);
  EXPECT_EQ(page->items[0].code, "1");
  EXPECT_EQ(page->items[0].title, "a");
  EXPECT_EQ(page->items[1].code, "");
  EXPECT_EQ(page->items[2].code, "2");
  // Two items read from the same page get distinct ids.
  EXPECT_NE(page->items[0].id, page->items[2].id);

  auto empty = read_page(R"({"list":[],"pagecount":0})", "http://a/", site, CrawlerKind::Detail);
  ASSERT_TRUE(empty) << empty.error().debug();
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->pagecount, 0u);
}

// `{"pagecount":1,"list":[...]}` with `count` copies of `element` in the list.
std::string page_of(std::size_t count, std::string_view element) {
  // Numbers such as "0" as elements make the item count easy to control; nested page_of calls
  // build a single element holding many values.
  std::string body = R"({"pagecount":1,"list":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) body += ',';
    body += element;
  }
  return body + "]}";
}

TEST(ReadPage, RefusesAPageOverItsItemOrValueBoundBeforeConvertingIt) {
  Site site = site_with_page(CrawlerKind::List, 0);
  // Exactly page_item_limit items are accepted and one more is refused, which pins the bound as
  // inclusive.
  auto most = read_page(page_of(page_item_limit, "0"), "http://a/", site, CrawlerKind::List);
  ASSERT_TRUE(most) << most.error().debug();
  EXPECT_EQ(most->items.size(), page_item_limit);

  auto items = read_page(page_of(page_item_limit + 1, "0"), "http://a/", site, CrawlerKind::List);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().text(), "Invalid Value: More than 10000 items in `$.list`");

  // One element holding a million numbers: the parse stops at the bound.
  std::string values = page_of(1, page_of(page_value_limit, "0"));
  // The whole body counts toward the value bound, so one item holding that many numbers, plus the
  // outer members, goes over it and fails while parsing.
  auto parsed = read_page(values, "http://a/", site, CrawlerKind::List);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(std::holds_alternative<LibError::Http>(parsed.error().value)) << parsed.error().debug();
  EXPECT_TRUE(
      parsed.error().text().starts_with("error decoding response body for url (http://a/): more than 1000000 values"))
      << parsed.error().text();
}

// An invalid text fails the calling test but returns a null Value, so the remaining expectations
// still run.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(CrawledFromItem, TakesTheCodeOnlyFromAJsonInteger) {
  Site site = site_with_page(CrawlerKind::List, 0);
  struct Case {
    std::string_view item, code;
  };
  // Only JSON integers within signed 64-bit range give a code. 9223372036854775808 is one past
  // that maximum, and 12.0 and 1e2 are written as floats, so each gives "".
  for (const Case& c : std::initializer_list<Case>{
           {R"({"vod_id":123})", "123"},
           {R"({"vod_id":-7})", "-7"},
           {R"({"vod_id":0})", "0"},
           {R"({"vod_id":9223372036854775807})", "9223372036854775807"},
           {R"({"vod_id":-9223372036854775808})", "-9223372036854775808"},
           {R"({"vod_id":9223372036854775808})", ""},
           {R"({"vod_id":"123"})", ""},
           {R"({"vod_id":12.0})", ""},
           {R"({"vod_id":1e2})", ""},
           {R"({"vod_id":null})", ""},
           {R"({"vod_id":true})", ""},
           {R"({"vod_id":[1]})", ""},
           {R"({})", ""},
       })
    EXPECT_EQ(crawled_from_item(parse(c.item), site, CrawlerKind::List).code, c.code) << c.item;
}

TEST(ParseVodTime, ReadsOnlyAFullDateAndTimeAtTheGivenOffset) {
  constexpr std::int32_t east8 = 8 * 3600;
  struct Case {
    std::string_view text;
    std::int32_t offset;
    std::int64_t expected;
  };
  // The text must be exactly "YYYY-MM-DD hh:mm:ss" with two-digit fields and a real calendar time;
  // surrounding blanks, U+3000 included, are ignored. Anything else gives 0. The offset is
  // subtracted, so the same text read at +8 h comes out 28,800,000 ms earlier than at 0, and at -5
  // h 18,000,000 ms later.
  for (const Case& c : std::initializer_list<Case>{
           {"2024-03-05 08:09:10", east8, 1709597350000},
           {" \t2024-03-05 08:09:10\u3000\n", east8, 1709597350000},
           {"2024-03-05 08:09:10", 0, 1709626150000},
           {"2024-03-05 08:09:10", -5 * 3600, 1709644150000},
           {"1970-01-01 00:00:00", 0, 0},
           {"2024-02-29 23:59:59", 0, 1709251199000},
           {"2024-3-5 8:09:10", east8, 0},
           {"2024-03-05T08:09:10", east8, 0},
           {"2024-03-05 08:09:10.000", east8, 0},
           {"2024-03-05 08:09:10Z", east8, 0},
           {"2023-02-30 00:00:00", east8, 0},
           {"2023-02-29 00:00:00", east8, 0},
           {"2024-13-01 00:00:00", east8, 0},
           {"2024-00-01 00:00:00", east8, 0},
           {"2024-03-05 24:00:00", east8, 0},
           {"2024-03-05 23:60:00", east8, 0},
           {"2024-03-05 23:59:60", east8, 0},
           {"2024-03-05 +8:09:10", east8, 0},
           {"2024-03-05", east8, 0},
           {"", east8, 0},
       })
    EXPECT_EQ(parse_vod_time(c.text, c.offset), c.expected) << "\"" << c.text << "\" at " << c.offset;
}

TEST(CrawledFromItem, FillsTheRecordAndKeepsTheWholeItemUnderItsKind) {
  Site site = site_with_page(CrawlerKind::List, 0);
  // Title, alias and subtitle are trimmed at both ends, including U+3000 and tabs, but the inner
  // double space of the title is kept.
  json::Value item = parse(R"({"vod_id":42,"vod_name":" \n Some  Title \r\n","vod_time":"2024-03-05 08:09:10",)"
                           R"("vod_en":" alias ","vod_sub":"\u3000sub\t","extra":{"b":1,"a":2}})");
  Crawled list = crawled_from_item(item, site, CrawlerKind::List, 8 * 3600);
  EXPECT_EQ(list.code, "42");
  EXPECT_EQ(list.title, "Some  Title");
  EXPECT_EQ(list.updated, 1709597350000);
  EXPECT_EQ(list.meta.alias, "alias");
  EXPECT_EQ(list.meta.subtitle, "sub");
  EXPECT_EQ(list.site_id, site.id);
  EXPECT_EQ(list.deleted, 0);
  EXPECT_EQ(list.modified, 0);
  EXPECT_GT(list.created, 0);
  // The whole item is stored in the slot of the crawling kind, and the other kind's slot stays
  // null.
  EXPECT_EQ(list.data.list.json, json::RawJson(item));
  EXPECT_TRUE(list.data.detail.json.is_null());

  Crawled detail = crawled_from_item(item, site, CrawlerKind::Detail, 8 * 3600);
  EXPECT_EQ(detail.data.detail.json, json::RawJson(item));
  EXPECT_TRUE(detail.data.list.json.is_null());
  // Each call makes a new record id, even for the same item.
  EXPECT_NE(detail.id, list.id);

  // Members of the wrong type give empty values; an item that is no object still yields a record.
  Crawled wrong = crawled_from_item(parse(R"({"vod_name":1,"vod_time":20240305,"vod_en":null,"vod_sub":[]})"), site,
                                    CrawlerKind::List, 0);
  EXPECT_EQ(wrong.title, "");
  EXPECT_EQ(wrong.updated, 0);
  EXPECT_EQ(wrong.meta.alias, "");
  EXPECT_EQ(wrong.meta.subtitle, "");
  // A bare number still yields a record, with empty fields and the number stored as the kind's
  // JSON.
  Crawled five = crawled_from_item(json::Value(std::int64_t{5}), site, CrawlerKind::Detail, 0);
  EXPECT_EQ(five.title, "");
  EXPECT_EQ(five.code, "");
  EXPECT_EQ(five.updated, 0);
  EXPECT_EQ(five.data.detail.json.text(), "5");
  EXPECT_TRUE(five.data.list.json.is_null());
}

TEST(CrawledFromItem, ReadsTheTimeAtTheMachineOffset) {
  // TZ is read afresh for every item, so the machine's offset at this moment is the one used.
  std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  bool had = std::getenv("TZ") != nullptr;
  Site site = site_with_page(CrawlerKind::List, 0);
  json::Value item = parse(R"({"vod_time":"2024-03-05 08:09:10"})");
  // In POSIX TZ syntax the sign is reversed, so "XST-8" is 8 hours east of UTC, which gives an
  // offset of 28800.
  setenv("TZ", "XST-8", 1);
  EXPECT_EQ(local_utc_offset(), 8 * 3600);
  EXPECT_EQ(crawled_from_item(item, site, CrawlerKind::List).updated, 1709597350000);
  setenv("TZ", "UTC0", 1);
  // Under "UTC0" the same text reads 28,800,000 ms later than at +8 h.
  EXPECT_EQ(crawled_from_item(item, site, CrawlerKind::List).updated, 1709626150000);
  if (had)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // tzset makes the restored TZ take effect for the later tests in the same process.
  tzset();
}

}  // namespace
}  // namespace tarn::lib
