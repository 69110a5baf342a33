// The video worker's requests, `VodMsg`, in their fixed order (the variant index is the request's tag).
// Each carries the sending end of a reply made for that request alone; the worker answers exactly once,
// and drops the answer when the requester has gone. Requests are moved whole into the worker's channel;
// nothing is shared with the sender afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/db/page_writes.hpp"
#include "tarn_lib/db/traits.hpp"
#include "tarn_lib/db/vod/store.hpp"
#include "tarn_lib/error.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {

using DetailReply = ReplySender<LibResult<Detail>>;
using DetailsReply = ReplySender<LibResult<std::vector<Detail>>>;
// Records the video worker keeps and hands out without copying them: read-only for everyone.
using SharedDetails = std::vector<std::shared_ptr<const Detail>>;
using SharedDetailsReply = ReplySender<LibResult<SharedDetails>>;
// The answer of PublicMajor: the record a public page shows and the minors merged into it (major.hpp).
struct MajorWithMinors {
  Detail shown;          // as a reader gets it (poster fallback applied); a copy, for the page merges into it
  SharedDetails minors;  // in the order found, as the worker keeps them
};
using PublicMajorReply = ReplySender<LibResult<MajorWithMinors>>;
using StorePageReply = ReplySender<PageResults<Detail, PreparedStore>>;

struct VodMsg {
  struct Insert {
    Detail detail;
    DetailReply reply;
  };
  struct Update {
    Detail detail;
    DetailReply reply;
  };
  struct Delete {
    RecordId id;
    CountReply reply;
  };
  // One item's store; the crawl sends the page form, StorePage.
  struct StoreCrawled {
    Crawled crawled;
    Site site;
    DetailReply reply;
  };
  struct Count {
    std::int64_t window = 0;  // ms; below 1 counts every live record
    CountReply reply;
  };
  // The live record, public or hidden, major or minor.
  struct Get {
    RecordId id;
    Loaded loaded = Loaded::ForShow;
    DetailReply reply;
  };
  // Every live record, newest `updated` first.
  struct AdminList {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    DetailsReply reply;
  };
  // A public live record; minors are found too (their major link is followed by the caller).
  struct PublicGet {
    RecordId id;
    DetailReply reply;
  };
  // The public live minors of one major, in the engine's order.
  struct PublicMinors {
    std::string major_id;  // the major's id text
    DetailsReply reply;
  };
  // The record a public page shows for an id text and every minor merged into it (major.hpp): what
  // PublicGet along the major chain, a SetMajor release of a self-linked record and PublicMinors of each
  // record found answer, in one request.
  struct PublicMajor {
    std::string id_text;
    PublicMajorReply reply;
  };
  // An admin's hide (`show` false) or show of a live record, and an admin's merge of one under the major of
  // id text `major_id` (kept as sent) or release of it (none). Each writes only its flag or its major link,
  // with `modified`, on the row as stored when the request runs: a crawl's store that came after the admin
  // read the record keeps its content. A merge that would close a loop of major links on the rows as stored
  // then (`closes_loop`, store.hpp: the record itself, or a major whose chain leads back to it) writes
  // nothing, whatever changed since the admin's read. Answer the record as stored afterwards.
  struct SetPublic {
    RecordId id;
    bool show = false;
    DetailReply reply;
  };
  struct SetMajor {
    RecordId id;
    std::optional<std::string> major_id;
    DetailReply reply;
  };
  // Public records that are no one's minor, newest `updated` first, as the worker keeps them.
  struct PublicLatest {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    SharedDetailsReply reply;
  };
  // The stores of a crawled page's new and changed items of one site, in its order, in one bounded
  // transaction (page_writes.hpp): each item as `StoreCrawled` stores it, a failed one keeping what it wrote
  // before it failed and ending the page.
  struct StorePage {
    std::vector<PreparedStore> items;
    Site site;
    StorePageReply reply;
  };
  using Variant = std::variant<Insert, Update, Delete, StoreCrawled, Count, Get, AdminList, PublicGet, PublicMinors,
                               PublicLatest, StorePage, PublicMajor, SetPublic, SetMajor>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> VodMsg(V&& v) : value(std::forward<V>(v)) {}

  Variant value;
};

}  // namespace tarn::lib
