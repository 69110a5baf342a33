// Detail: one video record of the catalogue, a row of `vod_detail` in the video database, with its system
// data (`Meta`: the major link that makes it a minor of another record, the duplicate hash, the normalised
// title) and its content (`Data`: texts, the Douban entry, the play sources per resource site), and the
// JSON forms of both columns.
//
// The writers refuse what the readers would refuse (text that is not UTF-8, a score that is not finite), so
// every record that is stored reads back. Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn_lib/db/json/value.hpp"
#include "tarn_lib/error.hpp"
#include "util/misc/record_id.hpp"

namespace tarn::lib {

// The record this one is merged into, as record id text.
struct Major {
  std::string id;
  bool operator==(const Major&) const = default;
};

struct MetaHash {
  std::string dedup_title;
  bool operator==(const MetaHash&) const = default;
};

struct OpenIdGlobal {
  std::string id;
  bool operator==(const OpenIdGlobal&) const = default;
};

struct DetailOpenId {
  std::optional<OpenIdGlobal> global;
  bool operator==(const DetailOpenId&) const = default;
};

struct Meta {
  std::optional<Major> major;
  std::optional<MetaHash> hash;
  std::optional<DetailOpenId> open_id;
  std::string normalized_title;
  // The revision of the crawled item the record was last stored from (crawled.hpp); 0 for a record stored
  // before items were counted, which any store replaces.
  std::uint64_t crawled_revision = 0;
  bool operator==(const Meta&) const = default;
};

struct Douban {
  std::uint32_t id = 0;
  float score = 0;
  bool operator==(const Douban&) const = default;
};

// One episode: its label and its URL.
using Episode = std::pair<std::string, std::string>;

// The play lists of one resource site: play-source name ("download" for the download list) to episodes in
// the site's order.
struct Source {
  std::map<std::string, std::vector<Episode>> urls;
  bool operator==(const Source&) const = default;
};

struct Data {
  std::int64_t published = 0;  // Unix ms of the publication date; 0: none
  std::string poster;
  std::string thumbnail;
  std::string alias;
  std::string subtitle;
  std::string summary;
  std::string memo;
  std::string kind;
  std::string class_;  // "class" in JSON
  std::string tag;
  std::string location;
  std::string language;
  std::string writer;
  std::string director;
  std::string actor;
  std::optional<Douban> douban;
  std::map<std::string, Source> source;  // resource site id text to that site's play lists
  bool operator==(const Data&) const = default;
};

// The bit of `custom` that makes a record publicly visible.
inline constexpr std::int16_t custom_public = 2;

struct Detail {
  RecordId id;
  std::int64_t deleted = 0;
  std::int64_t modified = 0;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::int16_t custom = 1;
  std::string title;
  Meta meta;
  Data data;
  bool operator==(const Detail&) const = default;
};

// Compact JSON in declaration order; empty texts, zero dates and absent members are left out.
std::expected<std::string, JsonError> meta_to_json(const Meta& meta);
std::expected<std::string, JsonError> data_to_json(const Data& data);

// The strict readers: an object (unknown members ignored, a member twice refused) or an array of the
// members in declaration order.
std::expected<Meta, JsonError> meta_from_value(const json::Value& value);
std::expected<Data, JsonError> data_from_value(const json::Value& value);
std::expected<Meta, JsonError> meta_from_json(std::string_view text);
std::expected<Data, JsonError> data_from_json(std::string_view text);

// The shortest decimal text that reads back to the same float, with ".0" after a whole number (8 → "8.0").
std::string douban_score_text(float score);

// An empty poster takes a non-empty thumbnail's text, and the thumbnail becomes empty. Applied to every
// record loaded for display; loading never changes the stored row.
void apply_poster_fallback(Detail& detail);

// How a record is loaded. `ForShow`: with the poster fallback, as every reader that shows records gets them.
// `AsStored`: exactly as stored, for a record that is changed and written back whole (storing a crawled
// item, re-linking duplicates, the admin area's hide, show and merge, the repair of a self-link), which would
// otherwise write the exchange: the thumbnail would become the poster, which the next crawl replaces.
enum class Loaded { ForShow, AsStored };

}  // namespace tarn::lib
