// A video record as the pages show it: `vod_view_from_record` builds the `VodView` of the detail, play and
// admin record pages (its play sources picked by channel pairs), `douban_view` the rating texts every list
// shows, `shown_kind` the kind the lists show and the home page filters on. Pure; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/vod/channel.hpp"

namespace tarn::web {

// The id as its decimal text (empty for 0) and the score with exactly one decimal; the empty id and "0.0"
// for a record without a rating.
DoubanView douban_view(const std::optional<lib::Douban>& rating);

// `kind`, or `class` when `kind` is empty.
const std::string& shown_kind(const lib::Data& data);

// Play lists that stand in for a record's own, by resource site id text: a site's lists as another record
// has them (a minor merged into it), pointing into that record, which the caller holds.
using SiteSources = std::map<std::string_view, const lib::Source*>;

// The view of `record` with empty `posters`. `pairs` decide its sources: each pair whose site and source code
// the record has (in `replaced` when the site is there, else in its own) puts that play list under the pair's
// channel code, a later pair replacing an earlier one. Line feeds in the alias and the subtitle become
// blanks; `summary_html` is the summary HTML-escaped with line feeds as "<br>", the one value templates write
// unescaped.
VodView vod_view_from_record(lib::Detail record, const std::vector<ChannelPair>& pairs,
                             const SiteSources& replaced = {});

}  // namespace tarn::web
