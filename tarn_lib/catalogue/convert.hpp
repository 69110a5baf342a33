// The conversion of a crawled item into a new video record, and the text helpers it is built from: member
// texts of the raw detail JSON, HTML entity decoding, episode lists, and `prefer_text`, which the public
// detail page uses to fill a record's texts from its minors. The conversion cannot fail: absent or
// ill-typed members give empty texts, 0 or no rating.
// Runs on the video worker's thread; the helpers are pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/crawled.hpp"
#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/catalogue/title.hpp"
#include "tarn_lib/db/json/value.hpp"

namespace tarn::lib {

// The new record of a crawled item from `site`, its publication date at the machine's current offset.
Detail crawled_detail_to_vod(const Crawled& crawled, const Site& site);
// The same with the offset given, in seconds east of UTC.
Detail crawled_detail_to_vod(const Crawled& crawled, const Site& site, int utc_offset_seconds);

// The new record together with the forms of its title, which the conversion computes anyway and the
// duplicate lookup needs again (the normalised title also when the record does not keep it).
struct ConvertedItem {
  Detail detail;
  TitleForms title_forms;
};
ConvertedItem convert_crawled_item(const Crawled& crawled, const Site& site, int utc_offset_seconds);

// The member's string trimmed of Unicode white space, when `value` is an object holding it as a string;
// otherwise the empty text.
std::string_view json_str_view(const json::Value& value, std::string_view name);
std::string json_str(const json::Value& value, std::string_view name);

// Decodes "&amp;" (however often nested), "&quot;", "&#034;" and "&#039;", removes "&nbsp;" and "&#040;",
// in that order, then trims Unicode white space. No other entity is touched.
std::string decode_html_entities(std::string_view text);

// "label$url#label$url…": pieces without "$" or with an empty URL are dropped, an empty label becomes
// `default_label`.
std::vector<Episode> parse_episode_list(std::string_view text, std::string_view default_label);

// Replaces a placeholder target (beginning with "暂无") by the candidate, or a target by a longer candidate
// that is not a placeholder itself. Lengths are bytes.
void prefer_text(std::string& target, std::string_view candidate);

}  // namespace tarn::lib
