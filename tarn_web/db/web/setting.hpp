// The two settings of the web database and their row: `WebSetting` (one row of `web_setting`, told apart by
// its `SettingCode`), `SettingSiteInfo` (code 1: site title, public template folder, sign-up switch) and
// `SettingChannel` (code 2: per resource site, the play channels with their display codes, titles and
// weights). The readers refuse a missing or repeated key and a value of the wrong type; the writers put the
// keys of every object in ascending byte order, which the declaration order of each field list below keeps,
// while the array form of a record lists its members in the order the record above declares them.
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tarn_lib/db/json/record.hpp"
#include "tarn_lib/db/json/value.hpp"
#include "tarn_web/func/error.hpp"
#include "util/misc/record_id.hpp"

namespace tarn::web {

enum class SettingCode : std::int64_t { SiteInfo = 1, Channel = 2 };

struct WebSetting {
  RecordId id;
  std::int64_t deleted = 0;   // always 0: settings are never deleted
  std::int64_t modified = 0;  // 0 until the first update
  std::int64_t created = 0;
  SettingCode code = SettingCode::SiteInfo;
  lib::json::Value data;  // the setting, as read (member order and repeats kept)
};

struct SiteInfoSignUp {
  bool enabled = true;
};

struct SettingSiteInfo {
  std::string title;
  std::string template_name;  // JSON key "template": the folder below "templates"
  SiteInfoSignUp sign_up;
  bool operator==(const SettingSiteInfo& other) const {
    return title == other.title && template_name == other.template_name && sign_up.enabled == other.sign_up.enabled;
  }
};

struct ChannelItem {
  std::string channel_code_source;  // as the resource site sends it; the item's identity within its site
  std::string channel_code;         // this catalogue's code; empty for a download channel
  std::string title;
  std::uint16_t weight = 0;  // larger shows first; 0 is no weight and may repeat
  bool operator==(const ChannelItem&) const = default;
};

struct ChannelValue {
  std::vector<ChannelItem> items;
  bool operator==(const ChannelValue&) const = default;
};

struct SettingChannel {
  // Keyed by resource-site id text. Users must not rely on the order; the map is ordered so that writing
  // needs no sort.
  std::map<std::string, ChannelValue> channels;
  bool operator==(const SettingChannel&) const = default;
};

// Title "Tarn", template "default", sign-up on.
SettingSiteInfo default_site_info();

AppResult<SettingSiteInfo> deserialize_setting_site_info(const lib::json::Value& data);
AppResult<lib::json::Value> setting_site_info_to_json(const SettingSiteInfo& info);
AppResult<SettingChannel> deserialize_setting_channel(const lib::json::Value& data);
AppResult<lib::json::Value> setting_channel_to_json(const SettingChannel& setting);

// The list and the map members, which the record layer has no generic reader for.
lib::json::Status read_channel_items(const lib::json::Value& value, ChannelValue& record);
void write_channel_items(const ChannelValue& record, std::string& out);
lib::json::Status read_channels(const lib::json::Value& value, SettingChannel& record);
void write_channels(const SettingChannel& record, std::string& out);

}  // namespace tarn::web

namespace tarn::lib::json {

template <>
struct RecordFields<web::SiteInfoSignUp> {
  static constexpr std::string_view name = "SiteInfoSignUp";
  static constexpr std::array fields = {member<&web::SiteInfoSignUp::enabled>("enabled")};
};

template <>
struct RecordFields<web::SettingSiteInfo> {
  static constexpr std::string_view name = "SettingSiteInfo";
  static constexpr std::array fields = {
      member<&web::SettingSiteInfo::sign_up>("sign_up"),
      member<&web::SettingSiteInfo::template_name>("template"),
      member<&web::SettingSiteInfo::title>("title"),
  };
  static constexpr std::array<std::size_t, 3> array_order = {2, 1, 0};  // title, template, sign_up
};

template <>
struct RecordFields<web::ChannelItem> {
  static constexpr std::string_view name = "ChannelItem";
  static constexpr std::array fields = {
      member<&web::ChannelItem::channel_code>("channel_code"),
      member<&web::ChannelItem::channel_code_source>("channel_code_source"),
      member<&web::ChannelItem::title>("title"),
      member<&web::ChannelItem::weight>("weight"),
  };
  // channel_code_source, channel_code, title, weight
  static constexpr std::array<std::size_t, 4> array_order = {1, 0, 2, 3};
};

template <>
struct RecordFields<web::ChannelValue> {
  static constexpr std::string_view name = "ChannelValue";
  static constexpr std::array fields = {
      Field<web::ChannelValue>{.name = "items", .read = web::read_channel_items, .write = web::write_channel_items}};
};

template <>
struct RecordFields<web::SettingChannel> {
  static constexpr std::string_view name = "SettingChannel";
  static constexpr std::array fields = {
      Field<web::SettingChannel>{.name = "channels", .read = web::read_channels, .write = web::write_channels}};
};

}  // namespace tarn::lib::json
