// The resource worker's requests: `RsrcMsg` for resource sites and, inside `RsrcMsg::Crawled`,
// `CrawledMsg` for crawled items. A request that wants an answer carries the sending end of a reply made
// for it alone; the worker answers exactly once, and drops the answer when the requester has gone.
// Requests are moved whole into the worker's channel; nothing is shared with the sender afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/catalogue/crawler_kind.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/db/page_writes.hpp"
#include "tarn_lib/db/traits.hpp"
#include "tarn_lib/error.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {

using SiteReply = ReplySender<LibResult<Site>>;
using SitesReply = ReplySender<LibResult<std::vector<Site>>>;
using CrawledReply = ReplySender<LibResult<Crawled>>;
using CrawledListReply = ReplySender<LibResult<std::vector<Crawled>>>;

// The answer of an upsert: the item as the upsert left it, and whether it was inserted or rewritten.
struct Upserted {
  Crawled crawled;
  bool changed = false;
};
using UpsertReply = ReplySender<LibResult<Upserted>>;

using UpsertPageReply = ReplySender<PageResults<Upserted, IncomingItem>>;

struct CrawledMsg {
  struct Insert {
    Crawled crawled;
    CrawledReply reply;
  };
  struct Update {
    Crawled crawled;
    CrawledReply reply;
  };
  struct Delete {
    RecordId id;
    CountReply reply;
  };
  struct Count {
    std::int64_t window = 0;  // ms; below 1 counts every live item
    CountReply reply;
  };
  struct Latest {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    CrawledListReply reply;
  };
  // One item's upsert; the crawl sends the page form, UpsertPage.
  struct Upsert {
    Crawled crawled;
    UpsertReply reply;
  };
  // The upserts of a crawled page, in its order, in one bounded transaction (page_writes.hpp): each item as
  // `Upsert` handles it, a failed one written not at all and ending the page; and every item written is
  // marked with the page's `mark`, in the same transaction, as awaiting its store. An item that awaits the
  // store of another page is answered changed and written again, whatever its raw JSON.
  struct UpsertPage {
    std::vector<IncomingItem> items;
    std::string mark;  // a fresh record id text for each page
    UpsertPageReply reply;
  };
  // Clears the marks of the page's items whose records were written; the changed-row count. A crawl whose
  // page ended at a failure sends it; after a page that ended well, the save of its position carries it.
  struct MarkStored {
    StoredItems stored;
    CountReply reply;
  };
  using Variant = std::variant<Insert, Update, Delete, Count, Latest, Upsert, UpsertPage, MarkStored>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> CrawledMsg(V&& v) : value(std::forward<V>(v)) {}

  Variant value;
};

struct RsrcMsg {
  // Also clears the marks of `stored` (CrawledMsg::MarkStored) first: the page's items stored before its
  // position is saved. The two need not commit together: marks cleared with the position unsaved make the
  // next run read the page again and find its items unchanged.
  struct UpdateCrawling {
    Site site;
    CrawlerKind kind = CrawlerKind::List;
    StoredItems stored;
    SiteReply reply;
  };
  struct Insert {
    Site site;
    SiteReply reply;
  };
  struct Update {
    Site site;
    SiteReply reply;
  };
  struct Delete {
    RecordId id;
    CountReply reply;
  };
  struct List {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    SitesReply reply;
  };
  struct ListByTitle {
    std::string title;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    SitesReply reply;
  };
  struct Get {
    RecordId id;
    SiteReply reply;
  };
  struct GetByAdmin {
    std::string admin_id;
    SiteReply reply;
  };
  struct Crawled {
    CrawledMsg msg;
  };
  using Variant = std::variant<UpdateCrawling, Insert, Update, Delete, List, ListByTitle, Get, GetByAdmin, Crawled>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> RsrcMsg(V&& v) : value(std::forward<V>(v)) {}

  Variant value;
};

}  // namespace tarn::lib
