/*
 * Builds what pages show of a catalogue record. Channel pairs pick play lists from a site's
 * replacing source when there is one, else from the record's own. Text fields are moved out of the
 * by-value record, and the summary is turned into escaped HTML with line breaks.
 */
#include "tarn_web/web/vod/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "quill/func/rt/escape.hpp"

namespace tarn::web {
namespace {

std::string line_feeds_as_blanks(std::string text) {
  std::ranges::replace(text, '\n', ' ');
  return text;
}

// Escaping comes first and the line feeds are replaced after it, so the inserted "<br>" tags are
// not escaped themselves.
std::string summary_html(std::string_view summary) {
  std::string escaped = quill::escape_html(summary);
  std::string html;
  html.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '\n') {
      html += "<br>";
    } else {
      html += c;
    }
  }
  return html;
}

std::vector<SourceUrl> source_urls(const std::vector<lib::Episode>& episodes) {
  std::vector<SourceUrl> urls;
  urls.reserve(episodes.size());
  for (const auto& episode : episodes) urls.push_back({.title = episode.first, .url = episode.second});
  return urls;
}

// A site present in `replaced` never falls back to the record's own lists, even when its
// replacement lacks the code a pair asks for. A site found in neither yields nullptr.
const lib::Source* source_of(const lib::Data& data, const SiteSources& replaced, const std::string& site_id) {
  if (auto found = replaced.find(site_id); found != replaced.end()) return found->second;
  auto own = data.source.find(site_id);
  return own == data.source.end() ? nullptr : &own->second;
}

}  // namespace

DoubanView douban_view(const std::optional<lib::Douban>& rating) {
  if (!rating) return {.id = "", .score = "0.0"};
  // An id of 0 gives the empty text. The score is rounded to one decimal, so 9.66 gives "9.7".
  return {.id = rating->id == 0 ? std::string() : std::to_string(rating->id),
          .score = fmt::format("{:.1f}", rating->score)};
}

// This returns a reference into `data`, so it is only valid while that record lives.
const std::string& shown_kind(const lib::Data& data) { return data.kind.empty() ? data.class_ : data.kind; }

// `record` is taken by value so that its strings can be moved into the view instead of copied.
VodView vod_view_from_record(lib::Detail record, const std::vector<ChannelPair>& pairs, const SiteSources& replaced) {
  lib::Data& data = record.data;
  std::map<std::string, VodSourceView> sources;
  for (const auto& pair : pairs) {
    const lib::Source* site = source_of(data, replaced, pair.site_id);
    if (site == nullptr) continue;
    auto list = site->urls.find(pair.item.channel_code_source);
    if (list == site->urls.end()) continue;
    // Because of insert_or_assign, the last pair naming a channel code decides its source.
    sources.insert_or_assign(pair.item.channel_code,
                             VodSourceView{
                                 .site = {.id = pair.site_id},
                                 .channel = {.code = pair.item.channel_code, .title = pair.item.title},
                                 .urls = source_urls(list->second),
                             });
  }
  // This copies the kind while `data` is still intact, because `shown_kind` only returns a
  // reference into it.
  std::string kind = shown_kind(data);
  // Most fields are moved out of the local record. The summary is only read, since `summary_html`
  // takes a view.
  return VodView{
      .id = record.id.text(),
      .title = std::move(record.title),
      .updated = record.updated,
      .published = data.published,
      .poster = std::move(data.poster),
      .posters = {},
      .alias = line_feeds_as_blanks(std::move(data.alias)),
      .subtitle = line_feeds_as_blanks(std::move(data.subtitle)),
      .summary_html = summary_html(data.summary),
      .memo = std::move(data.memo),
      .kind = std::move(kind),
      .tag = std::move(data.tag),
      .location = std::move(data.location),
      .language = std::move(data.language),
      .writer = std::move(data.writer),
      .director = std::move(data.director),
      .actor = std::move(data.actor),
      .douban = douban_view(data.douban),
      .sources = std::move(sources),
  };
}

}  // namespace tarn::web
