// CrawlerKind: which of a site's two crawlers is meant, the list crawler or the detail crawler. Each site
// keeps one crawl block (settings and state) per kind. Plain value.
#pragma once

#include <string_view>

namespace tarn::lib {

enum class CrawlerKind : bool { Detail = false, List = true };

// "list" or "detail": the key of the kind's crawl block and of an item's raw JSON.
constexpr std::string_view crawler_kind_key(CrawlerKind kind) { return kind == CrawlerKind::List ? "list" : "detail"; }

}  // namespace tarn::lib
