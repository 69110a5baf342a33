#include "tarn_web/web/admin/vod/channel.hpp"

#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::vod::channel";

}  // namespace

std::optional<std::size_t> find_channel_item(const std::vector<ChannelItem>& items, std::string_view source) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].channel_code_source == source) return i;
  return std::nullopt;
}

std::optional<std::string> duplicate_channel_code(const SettingChannel& setting, std::string_view site_id,
                                                  std::string_view source, std::string_view channel_code) {
  if (channel_code.empty()) return std::nullopt;
  for (const auto& [key, value] : setting.channels) {
    for (const auto& item : value.items) {
      if (item.channel_code != channel_code) continue;
      if (item.channel_code_source != source || key != site_id) return item.channel_code_source;
    }
  }
  return std::nullopt;
}

ChannelItem* find_edited_item(SettingChannel& setting, std::string_view site_id, std::string_view source) {
  auto site = setting.channels.find(std::string(site_id));
  if (site == setting.channels.end()) return nullptr;
  auto at = find_channel_item(site->second.items, source);
  return at ? &site->second.items[*at] : nullptr;
}

void edit_channel_item(ChannelItem& item, std::string_view username, std::string_view channel_code,
                       std::string_view title, std::uint16_t weight) {
  TARN_INFO(target, "Admin `{}` is editing channel {}", username, log::excerpt(item.channel_code));
  if (item.weight != weight) {
    TARN_INFO(target, "Edit weight `{}` -> `{}`", item.weight, weight);
    item.weight = weight;
  }
  if (item.title != title) {
    TARN_INFO(target, "Edit title `{}` -> `{}`", log::excerpt(item.title), log::excerpt(title));
    item.title = std::string(title);
  }
  if (item.channel_code != channel_code) {
    TARN_INFO(target, "Edit channel code `{}` -> `{}`", log::excerpt(item.channel_code), log::excerpt(channel_code));
    item.channel_code = std::string(channel_code);
  }
}

}  // namespace tarn::web
