/*
 * Describes the JSON forms of a video record's `meta` and `data`, and their nested records, to the
 * JSON record layer, then builds the text conversions on them. Most members are plain `member`
 * fields that are optional and left out when empty or zero. Hand-built `Field`s cover the rest:
 * optional nested records, a Douban score read from any JSON number, and maps of sources and
 * episode lists written member by member. Writing goes through `meta_to_json` and `data_to_json`,
 * which check the written text so that it can be read back. Reading goes through the `_from_value`
 * and `_from_json` functions. `douban_score_text` and `apply_poster_fallback` serve the writer and
 * the record.
 */
#include "tarn_lib/catalogue/detail.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "tarn_lib/db/json/record.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace json {

using lib::Data;
using lib::DetailOpenId;
using lib::Douban;
using lib::Episode;
using lib::Major;
using lib::Meta;
using lib::MetaHash;
using lib::OpenIdGlobal;
using lib::Source;

// A member holding an optional record: absent or null reads as none, and none is left out when written.
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Record> optional_record(std::string_view name) {
  using R = typename MemberOf<decltype(M)>::Record;
  using T = typename MemberOf<decltype(M)>::Type::value_type;
  // Reading null resets the optional. An absent member is accepted and changes nothing, so the
  // record keeps its prior value. `write` dereferences the optional without a check and relies on
  // `omit` keeping an empty one from being written.
  return Field<R>{
      .name = name,
      .read = [](const Value& value, R& record) -> Status {
        if (value.is_null()) {
          (record.*M).reset();
          return {};
        }
        auto read = read_record<T>(value);
        if (!read) return std::unexpected(read.error());
        record.*M = std::move(*read);
        return {};
      },
      .write = [](const R& record, std::string& out) { write_record(*(record.*M), out); },
      .absent = [](R&) {},
      .omit = [](const R& record) { return !(record.*M).has_value(); },
      .place = [](R& record) -> void* { return &(record.*M); },
      .sink = sink_for<std::optional<T>>(),
  };
}

// A JSON object read as a map, each member's value by `read_item`; a name given twice keeps its last value.
template <class T, class ReadItem>
std::expected<std::map<std::string, T>, JsonError> read_map(const Value& value, ReadItem read_item) {
  // Only a JSON object is accepted. The first item that fails to read fails the whole map, and no
  // partial map is returned.
  auto* object = value.get<Object>();
  if (!object) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, T> map;
  for (const auto& [name, item] : *object) {
    auto read = read_item(item);
    if (!read) return std::unexpected(read.error());
    map.insert_or_assign(name, std::move(*read));
  }
  return map;
}

// An episode is written as a two-string array, label first, then URL. Example: a three-element
// array fails with "invalid length 3, expected a tuple of size 2".
std::expected<Episode, JsonError> read_episode(const Value& value) {
  auto* pair = value.get<Array>();
  if (!pair) return std::unexpected(invalid_type(value, "a tuple of size 2"));
  if (pair->size() != 2)
    return std::unexpected(JsonError{fmt::format("invalid length {}, expected a tuple of size 2", pair->size())});
  auto label = read_value<std::string>((*pair)[0]);
  if (!label) return std::unexpected(label.error());
  auto url = read_value<std::string>((*pair)[1]);
  if (!url) return std::unexpected(url.error());
  return Episode{std::move(*label), std::move(*url)};
}

// The first bad episode fails the whole list.
std::expected<std::vector<Episode>, JsonError> read_episodes(const Value& value) {
  auto* list = value.get<Array>();
  if (!list) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<Episode> episodes;
  episodes.reserve(list->size());
  for (const auto& item : *list) {
    auto episode = read_episode(item);
    if (!episode) return std::unexpected(episode.error());
    episodes.push_back(std::move(*episode));
  }
  return episodes;
}

// A JSON number as a float. A value beyond the float range becomes an infinity rather than undefined
// behaviour; the writer refuses it, so it can only come from a row written by someone else.
float score_of(double n) {
  // Round to nearest as the hardware does: past the largest float by half a unit or more is infinite.
  constexpr double max = std::numeric_limits<float>::max();
  // The largest float is 2^128 − 2^104 and half a unit beyond it is 2^128 − 2^103. Values below
  // that bound round down to the largest float; values at or above it become infinity, with the
  // sign kept. Example: 1e39 gives +infinity and −1e39 gives −infinity.
  if (std::abs(n) > max) {
    float limit =
        std::abs(n) < 0x1p128 - 0x1p103 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
    return n > 0 ? limit : -limit;
  }
  // Within range, the plain conversion rounds to the nearest float.
  return static_cast<float>(n);
}

// Any JSON number within the double range.
std::expected<float, JsonError> read_score(const Value& value) {
  // Integers are converted through double, so integers beyond 2^53 are rounded first. Strings,
  // booleans and null fail with "f32".
  if (auto* d = value.get<double>()) return score_of(*d);
  if (auto* i = value.get<std::int64_t>()) return score_of(static_cast<double>(*i));
  if (auto* u = value.get<std::uint64_t>()) return score_of(static_cast<double>(*u));
  return std::unexpected(invalid_type(value, "f32"));
}

// The streaming reader's form of `read_score` accepts the same three number kinds through
// `score_of`. Returning false refuses any other scalar.
constexpr SinkOps score_sink{
    .scalar =
        [](void* target, const Scalar& value) {
          float& score = *static_cast<float*>(target);
          if (value.kind == Scalar::Kind::Double)
            score = score_of(value.number);
          else if (value.kind == Scalar::Kind::Int64)
            score = score_of(static_cast<double>(value.int64));
          else if (value.kind == Scalar::Kind::UInt64)
            score = score_of(static_cast<double>(value.uint64));
          else
            return false;
          return true;
        },
};

// `id` is the only member and it is required.
template <>
struct RecordFields<Major> {
  static constexpr std::string_view name = "Major";
  static constexpr std::array fields = {member<&Major::id>("id")};
};

template <>
struct RecordFields<MetaHash> {
  static constexpr std::string_view name = "MetaHash";
  static constexpr std::array fields = {member<&MetaHash::dedup_title>("dedup_title")};
};

template <>
struct RecordFields<OpenIdGlobal> {
  static constexpr std::string_view name = "OpenIdGlobal";
  static constexpr std::array fields = {member<&OpenIdGlobal::id>("id")};
};

// Read errors name this record "OpenId", not by its C++ name.
template <>
struct RecordFields<DetailOpenId> {
  static constexpr std::string_view name = "OpenId";
  static constexpr std::array fields = {optional_record<&DetailOpenId::global>("global")};
};

// The three nested records use `optional_record`, so a null or absent one reads as none and none
// is not written.
template <>
struct RecordFields<Meta> {
  static constexpr std::string_view name = "Meta";
  static constexpr std::array fields = {
      optional_record<&Meta::major>("major"),
      optional_record<&Meta::hash>("hash"),
      optional_record<&Meta::open_id>("open_id"),
      member<&Meta::normalized_title>("normalized_title").optional().omit_when(is_empty<&Meta::normalized_title>),
      member<&Meta::crawled_revision>("crawled_revision").optional().omit_when([](const Meta& meta) {
        return meta.crawled_revision == 0;
      }),
  };
};

// The score has its own read and write, so an integer score is accepted and the write always has a
// float form, e.g. 8 is written as "8.0".
template <>
struct RecordFields<Douban> {
  static constexpr std::string_view name = "Douban";
  static constexpr std::array fields = {
      member<&Douban::id>("id"),
      Field<Douban>{
          .name = "score",
          .read = [](const Value& value, Douban& douban) -> Status {
            auto score = read_score(value);
            if (!score) return std::unexpected(score.error());
            douban.score = *score;
            return {};
          },
          .write = [](const Douban& douban, std::string& out) { out += lib::douban_score_text(douban.score); },
          .place = [](Douban& douban) -> void* { return &douban.score; },
          .sink = &score_sink,
      },
  };
};

// `urls` maps a code to its episode list. Each episode is written as a [label, URL] array, the
// form `read_episode` expects.
template <>
struct RecordFields<Source> {
  static constexpr std::string_view name = "Source";
  static constexpr std::array fields = {
      Field<Source>{
          .name = "urls",
          .read = [](const Value& value, Source& source) -> Status {
            auto urls = read_map<std::vector<Episode>>(value, read_episodes);
            if (!urls) return std::unexpected(urls.error());
            source.urls = std::move(*urls);
            return {};
          },
          .write =
              [](const Source& source, std::string& out) {
                out.push_back('{');
                bool first_code = true;
                // The map is written in its key order, so equal sources always give the same text.
                for (const auto& [code, episodes] : source.urls) {
                  if (!first_code) out.push_back(',');
                  first_code = false;
                  write_string(code, out);
                  out += ":[";
                  for (std::size_t i = 0; i < episodes.size(); ++i) {
                    if (i) out.push_back(',');
                    out.push_back('[');
                    write_string(episodes[i].first, out);
                    out.push_back(',');
                    write_string(episodes[i].second, out);
                    out.push_back(']');
                  }
                  out.push_back(']');
                }
                out.push_back('}');
              },
          .place = [](Source& source) -> void* { return &source.urls; },
          .sink = sink_for<decltype(Source::urls)>(),
      },
  };
};

// Each text member of `Data` is optional and not written when empty.
#define TARN_DATA_TEXT(field, json_name) member<&Data::field>(json_name).optional().omit_when(is_empty<&Data::field>)

template <>
struct RecordFields<Data> {
  static constexpr std::string_view name = "Data";
  // A `published` of 0 is not written.
  static constexpr std::array fields = {
      member<&Data::published>("published").optional().omit_when([](const Data& d) { return d.published == 0; }),
      TARN_DATA_TEXT(poster, "poster"),
      TARN_DATA_TEXT(thumbnail, "thumbnail"),
      TARN_DATA_TEXT(alias, "alias"),
      TARN_DATA_TEXT(subtitle, "subtitle"),
      TARN_DATA_TEXT(summary, "summary"),
      TARN_DATA_TEXT(memo, "memo"),
      TARN_DATA_TEXT(kind, "kind"),
      TARN_DATA_TEXT(class_, "class"),
      TARN_DATA_TEXT(tag, "tag"),
      TARN_DATA_TEXT(location, "location"),
      TARN_DATA_TEXT(language, "language"),
      TARN_DATA_TEXT(writer, "writer"),
      TARN_DATA_TEXT(director, "director"),
      TARN_DATA_TEXT(actor, "actor"),
      optional_record<&Data::douban>("douban"),
      Field<Data>{
          .name = "source",
          .read = [](const Value& value, Data& data) -> Status {
            // `source` maps a site key to a `Source` record, and a site key given twice keeps its
            // last value.
            auto source = read_map<Source>(value, [](const Value& item) { return read_record<Source>(item); });
            if (!source) return std::unexpected(source.error());
            data.source = std::move(*source);
            return {};
          },
          .write =
              [](const Data& data, std::string& out) {
                // Written in the map's key order, so equal data gives equal text.
                out.push_back('{');
                bool first = true;
                for (const auto& [site, source] : data.source) {
                  if (!first) out.push_back(',');
                  first = false;
                  write_string(site, out);
                  out.push_back(':');
                  write_record(source, out);
                }
                out.push_back('}');
              },
          .absent = [](Data&) {},
          .omit = [](const Data& data) { return data.source.empty(); },
          .place = [](Data& data) -> void* { return &data.source; },
          .sink = sink_for<decltype(Data::source)>(),
      },
  };
};

#undef TARN_DATA_TEXT

// Stored records are read on every page: no field may send them through the slower tree reader.
// (Checked in unsanitized builds: under the sanitizers g++ cannot compare these addresses at compile time.)
#if !defined(__SANITIZE_ADDRESS__)
static_assert(streams_whole<Meta>() && streams_whole<Major>() && streams_whole<MetaHash>() &&
              streams_whole<DetailOpenId>() && streams_whole<OpenIdGlobal>() && streams_whole<Data>() &&
              streams_whole<Douban>() && streams_whole<Source>());
#endif

}  // namespace json

namespace {

// The written text reads back only when every text in it was UTF-8: the JSON reader refuses anything else.
std::expected<std::string, JsonError> checked(std::string text, std::string_view record) {
  // `text::is_valid_utf8` checks the whole written text, and the record name goes into the error
  // message.
  if (!text::is_valid_utf8(text))
    return std::unexpected(JsonError{fmt::format("struct {} holds text that is not valid UTF-8", record)});
  return text;
}

}  // namespace

// `to_chars` without a format writes the shortest text that reads back as the same float. Example:
// 7.5f gives "7.5". Text with no '.', exponent, "inf" or "nan" gets ".0" appended, e.g. 8.0f gives
// "8" and then "8.0".
std::string douban_score_text(float score) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, score);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

std::expected<std::string, JsonError> meta_to_json(const Meta& meta) {
  return checked(json::record_to_text(meta), "Meta");
}

// This check comes first because an infinite or NaN score would be written as text that does not
// read back as a number.
std::expected<std::string, JsonError> data_to_json(const Data& data) {
  // A score that is not finite has no JSON form that reads back as a number.
  if (data.douban && !std::isfinite(data.douban->score))
    return std::unexpected(JsonError{fmt::format("douban score {} is not a finite number", data.douban->score)});
  return checked(json::record_to_text(data), "Data");
}

// Both read from a JSON value that has already been parsed.
std::expected<Meta, JsonError> meta_from_value(const json::Value& value) { return json::read_record<Meta>(value); }
std::expected<Data, JsonError> data_from_value(const json::Value& value) { return json::read_record<Data>(value); }

// Both parse the text first and then read the record.
std::expected<Meta, JsonError> meta_from_json(std::string_view text) { return json::record_from_text<Meta>(text); }
std::expected<Data, JsonError> data_from_json(std::string_view text) { return json::record_from_text<Data>(text); }

// Moves the thumbnail into an empty poster. The swap leaves the thumbnail empty, so the URL is
// kept only once. A record that already has a poster, or has no thumbnail, is left as it is.
void apply_poster_fallback(Detail& detail) {
  if (detail.data.poster.empty() && !detail.data.thumbnail.empty()) detail.data.poster.swap(detail.data.thumbnail);
}

}  // namespace tarn::lib
