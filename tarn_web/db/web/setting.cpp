/*
 * Converts the two web settings between their records and JSON values through the record layer. It
 * also supplies the hand-written readers and writers for the channel list and the site map, which
 * the record layer reaches through the Field entries in setting.hpp. Each reader clears its target
 * before filling it and stops at the first bad element, returning that element's error.
 */
#include "tarn_web/db/web/setting.hpp"

#include <fmt/format.h>

namespace tarn::web {
namespace json = lib::json;

namespace {

// Wraps the record layer's JsonError in an AppError; on success the parsed record is moved out.
template <class R>
AppResult<R> read_setting(const json::Value& data) {
  auto read = json::read_record<R>(data);
  if (!read) return std::unexpected(AppError(read.error()));
  return std::move(*read);
}

// Writing goes through the text so that the value holds exactly what a stored row would read back.
template <class R>
AppResult<json::Value> setting_to_json(const R& record) {
  auto value = json::parse(json::record_to_text(record));
  if (!value) return std::unexpected(AppError(value.error()));
  return std::move(*value);
}

}  // namespace

SettingSiteInfo default_site_info() {
  return SettingSiteInfo{.title = "Tarn", .template_name = "default", .sign_up = {.enabled = true}};
}

AppResult<SettingSiteInfo> deserialize_setting_site_info(const json::Value& data) {
  return read_setting<SettingSiteInfo>(data);
}
AppResult<json::Value> setting_site_info_to_json(const SettingSiteInfo& info) { return setting_to_json(info); }
AppResult<SettingChannel> deserialize_setting_channel(const json::Value& data) {
  return read_setting<SettingChannel>(data);
}
AppResult<json::Value> setting_channel_to_json(const SettingChannel& setting) { return setting_to_json(setting); }

// A value that is not an array is refused as the wrong type. An item error stops the loop and
// leaves the items read so far in record.items.
json::Status read_channel_items(const json::Value& value, ChannelValue& record) {
  const auto* array = value.get<json::Array>();
  if (!array) return std::unexpected(json::invalid_type(value, "a sequence"));
  record.items.clear();
  record.items.reserve(array->size());
  for (const auto& element : *array) {
    auto item = json::read_record<ChannelItem>(element);
    if (!item) return std::unexpected(item.error());
    record.items.push_back(std::move(*item));
  }
  return {};
}

// Writes the items with no spaces: two items give [a,b], and an empty list gives [].
void write_channel_items(const ChannelValue& record, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < record.items.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_record(record.items[i], out);
  }
  out.push_back(']');
}

json::Status read_channels(const json::Value& value, SettingChannel& record) {
  const auto* object = value.get<json::Object>();
  if (!object) return std::unexpected(json::invalid_type(value, "a map"));
  record.channels.clear();
  for (const auto& [site, member] : *object) {
    auto channel = json::read_record<ChannelValue>(member);
    if (!channel) return std::unexpected(channel.error());
    // The object value keeps repeated members, so a site can appear twice; emplace then refuses
    // the second and this returns an error instead of overwriting silently.
    if (!record.channels.emplace(site, std::move(*channel)).second)
      return std::unexpected(lib::JsonError{fmt::format("duplicate site `{}`", site)});
  }
  return {};
}

// Keys come out in byte order, so sites "2" and "10" are written as "10" first, then "2".
void write_channels(const SettingChannel& record, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const auto& [site, channel] : record.channels) {  // ascending byte order: std::map of std::string
    if (!first) out.push_back(',');
    first = false;
    json::write_string(site, out);
    out.push_back(':');
    json::write_record(channel, out);
  }
  out.push_back('}');
}

}  // namespace tarn::web
