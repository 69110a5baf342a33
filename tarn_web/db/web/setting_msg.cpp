/*
 * Handles the settings requests of `SettingMsg` on the web worker: it reads, inserts and updates
 * rows of `web_setting`, one live row (`deleted` = 0) per setting code, with the data stored as
 * jsonb and read back as JSON text. `handle_setting_msg` sends each request to its `handle`
 * overload. Each overload answers through the request's reply after publishing the channel setting
 * (code 2) where the request may have touched it, so `published_setting_channel` readers on other
 * threads see what the answer was based on. `update_setting` is the single write path that makes
 * channel weights unique and stamps `modified`. `add_channel_codes` merges codes met by a crawl
 * into the channel row, site by site.
 */
#include "tarn_web/db/web/setting_msg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <memory>

#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/published.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace json = lib::json;

namespace {

constexpr std::string_view log_target = "tarn_web::db::web::setting_msg";

// Reads the columns in the order of the SELECT in `select_setting_by_code`: 0 id, 1 deleted, 2
// modified, 3 created, 4 code, 5 data text.
sql::Result<WebSetting> map_setting_row(const sql::Statement& stmt) {
  WebSetting row;
  auto id = stmt.column_id(0);
  if (!id) return std::unexpected(id.error());
  row.id = *id;
  // The pointer order must match columns 1 to 3; reordering either this array or the SELECT swaps
  // timestamps without any error.
  std::int64_t* times[] = {&row.deleted, &row.modified, &row.created};
  for (int i = 0; i < 3; ++i) {
    auto value = stmt.column_int64(i + 1);
    if (!value) return std::unexpected(value.error());
    *times[i] = *value;
  }
  auto code = stmt.column_int64(4);
  if (!code) return std::unexpected(code.error());
  row.code = static_cast<SettingCode>(*code);
  auto text = stmt.column_text(5);
  if (!text) return std::unexpected(text.error());
  auto data = json::parse(*text);
  // A data text that is not JSON is reported as an SQL error of kind `InvalidType`, with 0 in its
  // second slot and the parser's message.
  if (!data) return std::unexpected(sql::SqlError{sql::SqlError::Kind::InvalidType, 0, data.error().message});
  row.data = std::move(*data);
  return row;
}

// Binds ?1 to ?6 in the order both the INSERT and the UPDATE number them; the UPDATE uses ?1 (id)
// only in its WHERE.
sql::Result<void> bind_setting(sql::Statement& stmt, const WebSetting& row) {
  return stmt.bind_all(row.id, row.deleted, row.modified, row.created, static_cast<std::int64_t>(row.code),
                       json::to_text(row.data));
}

// A new row has `modified` 0 and `created` now, and its id is made from the same instant.
WebSetting new_setting(SettingCode code, json::Value data) {
  std::int64_t now = now_millis();
  return WebSetting{
      .id = new_record_id(now), .deleted = 0, .modified = 0, .created = now, .code = code, .data = std::move(data)};
}

// Keeps only the low 16 bits, so a count wraps: 65537 gives 1, 65536 gives 0.
std::uint16_t low_16_bits(std::size_t n) { return static_cast<std::uint16_t>(n & 0xFFFF); }

// Case does not matter here: "DownLoad" counts as the download code.
bool is_download(std::string_view code) { return text::to_lower(code) == "download"; }

// The list as `["a", "b"]`, each code quoted with backslash escapes.
SettingResult add_channel_codes(sql::Connection& conn, const SettingMsg::AddChannelCodes& msg) {
  // Three paths: no live row (insert one, or only answer when there are no codes), a row that
  // already holds the site (append unknown codes), and a row without the site (give it a fresh
  // item list).
  auto found = select_setting_by_code(conn, SettingCode::Channel);
  if (!found) return std::unexpected(AppError(found.error()));
  const std::string site_key = msg.site.id.text();

  if (!*found) {
    // The reply's data is `{}`, not the `{"channels":{}}` that `load_setting` stores.
    if (msg.codes.empty()) {
      // Nothing to store; the answer is a row that exists only in the reply.
      return new_setting(SettingCode::Channel, json::Value(json::Object{}));
    }
    TARN_TRACE(log_target, "Add channel codes {}: [{:?}]", log::excerpt(msg.site.title),
               fmt::join(log::excerpts(msg.codes), ", "));
    // The insert does not go through `update_setting`, so items keep list order and repeated codes
    // each get an item. For example, {"hd","DownLoad","m3u8","hd"} gives weights 1, 0, 3, 4.
    SettingChannel setting;
    setting.channels[site_key].items = channel_items_from_codes(msg.codes);
    auto data = setting_channel_to_json(setting);
    if (!data) return std::unexpected(data.error());
    WebSetting row = new_setting(SettingCode::Channel, std::move(*data));
    if (auto inserted = insert_setting(conn, row); !inserted) return std::unexpected(AppError(inserted.error()));
    return row;
  }

  WebSetting row = std::move(**found);
  // Unreadable channel data counts as no sites: the site reported now replaces it.
  SettingChannel setting = deserialize_setting_channel(row.data).value_or(SettingChannel{});
  bool added = false;
  if (auto site = setting.channels.find(site_key); site != setting.channels.end()) {
    auto& items = site->second.items;
    // The match on `channel_code_source` is exact, so "A" and "a" are different codes. Items
    // pushed in this loop are searched too, so a code repeated within one message is added once.
    for (const auto& code : msg.codes) {
      bool known = std::any_of(items.begin(), items.end(),
                               [&](const ChannelItem& item) { return item.channel_code_source == code; });
      if (known) continue;
      TARN_TRACE(log_target, "Add channel code {}: {}", log::excerpt(msg.site.title), log::excerpt(code));
      bool download = is_download(code);
      items.push_back(ChannelItem{.channel_code_source = code,
                                  .channel_code = download ? std::string() : code,
                                  .title = code,
                                  .weight = download ? std::uint16_t{0} : low_16_bits(items.size())});
      added = true;
    }
  } else if (!msg.codes.empty()) {
    TARN_TRACE(log_target, "Add channel codes {}: [{:?}]", log::excerpt(msg.site.title),
               fmt::join(log::excerpts(msg.codes), ", "));
    // A site new to an existing row gets positional weights, which `update_setting` then sorts and
    // de-duplicates across all sites.
    setting.channels[site_key].items = channel_items_from_codes(msg.codes);
    added = true;
  }
  // When nothing was added, nothing is written, so `modified` keeps its stored value.
  if (!added) return row;
  auto data = setting_channel_to_json(setting);
  if (!data) return std::unexpected(data.error());
  row.data = std::move(*data);
  // `update_setting` changes `row` in place (unique weights, new `modified`), so the reply carries
  // what was stored.
  if (auto updated = update_setting(conn, row); !updated) return std::unexpected(AppError(updated.error()));
  return row;
}

// Never destroyed: page threads may read it while the process exits.
Published<AppResult<SettingChannel>, struct ChannelTag>& published_channel() {
  // Initialization of a function-local static is thread-safe in C++, so the first callers on
  // different threads share one instance.
  static auto* instance = new Published<AppResult<SettingChannel>, struct ChannelTag>;
  return *instance;
}

// Replaces what every later `published_setting_channel` call returns; null is a valid value.
void publish(PublishedChannel channel) { published_channel().publish(std::move(channel)); }

PublishedChannel published_from(const WebSetting& row) {
  // Parses once here. Data that is JSON but not a channel setting is published as the reader's
  // error, not as null.
  return std::make_shared<const AppResult<SettingChannel>>(deserialize_setting_channel(row.data));
}

// The live channel row as stored now, published; nothing when there is none or it cannot be read.
void publish_setting_channel(sql::Connection& conn) {
  auto found = select_setting_by_code(conn, SettingCode::Channel);
  // A failed select (including data that is not JSON at all) and a missing live row both publish
  // null.
  publish(found && *found ? published_from(**found) : nullptr);
}

}  // namespace

sql::Result<std::optional<WebSetting>> select_setting_by_code(sql::Connection& conn, SettingCode code) {
  // `->>'$'` turns the stored jsonb back into JSON text for `map_setting_row` to parse.
  auto stmt = conn.prepare(R"(SELECT "id", "deleted", "modified", "created", "code", "data"->>'$' FROM "web_setting" )"
                           R"(WHERE "code" = ?1 AND "deleted" = 0;)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, static_cast<std::int64_t>(code)); !bound) return std::unexpected(bound.error());
  // Only the first row the step yields is read.
  auto has_row = stmt->step();
  if (!has_row) return std::unexpected(has_row.error());
  // No live row of the code is an empty optional, not an error.
  if (!*has_row) return std::optional<WebSetting>();
  auto row = map_setting_row(*stmt);
  if (!row) return std::unexpected(row.error());
  return std::optional<WebSetting>(std::move(*row));
}

sql::Result<void> insert_setting(sql::Connection& conn, const WebSetting& setting) {
  // `jsonb(?6)` stores the bound JSON text in binary form. No weight normalising happens on
  // insert.
  auto stmt = conn.prepare(R"(INSERT INTO "web_setting" ("id", "deleted", "modified", "created", "code", "data") )"
                           R"(VALUES (?1, ?2, ?3, ?4, ?5, jsonb(?6));)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_setting(*stmt, setting); !bound) return bound;
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return {};
}

// A single bitset serves every site, so non-zero weights end unique across the whole setting, not
// only within a site. Each site is stable-sorted first, and each weight is then raised to the
// first unused value at or above it. For example, site a {5,0,1} and site b {5,0} become a {0,1,5}
// and b {0,5}, and whichever site is visited second gets 6 instead of 5.
void make_weights_unique(SettingChannel& setting) {
  // 65536 bits cover every `uint16_t` weight.
  std::bitset<65536> used;
  for (auto& [site, channel] : setting.channels) {
    auto& items = channel.items;
    std::stable_sort(items.begin(), items.end(),
                     [](const ChannelItem& a, const ChannelItem& b) { return a.weight < b.weight; });
    for (auto& item : items) {
      // Zero, which download items get, is left as it is and never marked used, so any number of
      // items may share it.
      if (item.weight == 0) continue;
      std::uint16_t weight = item.weight;
      while (used[weight] && weight < 65535) ++weight;
      item.weight = weight;
      used[weight] = true;
    }
  }
}

sql::Result<void> update_setting(sql::Connection& conn, WebSetting& setting) {
  if (setting.code == SettingCode::Channel) {
    // Unreadable channel data is written as it is.
    if (auto channel = deserialize_setting_channel(setting.data)) {
      make_weights_unique(*channel);
      if (auto data = setting_channel_to_json(*channel)) setting.data = std::move(*data);
    }
  }
  // Set in the caller's row too, so the answer shows the stored `modified` even when nothing else
  // changed.
  setting.modified = now_millis();
  auto stmt = conn.prepare(R"(UPDATE "web_setting" SET "deleted" = ?2, "modified" = ?3, "created" = ?4, "code" = ?5, )"
                           R"("data" = jsonb(?6) WHERE "id" = ?1;)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_setting(*stmt, setting); !bound) return bound;
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return {};
}

AppResult<WebSetting> load_setting(sql::Connection& conn, SettingCode code) {
  auto found = select_setting_by_code(conn, code);
  if (!found) return std::unexpected(AppError(found.error()));
  if (*found) {
    WebSetting row = std::move(**found);
    // Any code other than site information is answered as stored, including unreadable channel
    // data.
    if (code != SettingCode::SiteInfo || deserialize_setting_site_info(row.data)) return row;
    // Unreadable site information is healed with the whole default; nothing of the old value is kept.
    auto data = setting_site_info_to_json(default_site_info());
    if (!data) return std::unexpected(data.error());
    row.data = std::move(*data);
    // The healed row keeps its id and `created`; `update_setting` sets `modified` to now.
    if (auto updated = update_setting(conn, row); !updated) return std::unexpected(AppError(updated.error()));
    return row;
  }
  // With no live row, site information gets its default, and every other code gets an empty
  // channel setting.
  auto data = code == SettingCode::SiteInfo ? setting_site_info_to_json(default_site_info())
                                            : setting_channel_to_json(SettingChannel{});
  if (!data) return std::unexpected(data.error());
  WebSetting row = new_setting(code, std::move(*data));
  if (auto inserted = insert_setting(conn, row); !inserted) return std::unexpected(AppError(inserted.error()));
  return row;
}

// Duplicates are kept. For example, {"hd","DownLoad","m3u8"} gives weights 1, 0, 3, because a
// position is counted even when its item is the download one.
std::vector<ChannelItem> channel_items_from_codes(const std::vector<std::string>& codes) {
  std::vector<ChannelItem> items;
  items.reserve(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    bool download = is_download(codes[i]);
    items.push_back(ChannelItem{.channel_code_source = codes[i],
                                .channel_code = download ? std::string() : codes[i],
                                .title = codes[i],
                                .weight = download ? std::uint16_t{0} : low_16_bits(i + 1)});
  }
  return items;
}

namespace {

void handle(sql::Connection& conn, SettingMsg::Save&& request) {
  // A save may write any row, the channel row under another code too: the live row is read back.
  auto updated = update_setting(conn, request.setting);
  publish_setting_channel(conn);
  if (!updated) {
    request.reply.send(std::unexpected(AppError(updated.error())));
  } else {
    request.reply.send(std::move(request.setting));
  }
}

void handle(sql::Connection& conn, SettingMsg::AddChannelCodes&& request) {
  auto answer = add_channel_codes(conn, request);
  // Publishing happens before the answer goes out, even on failure, so a caller woken by the reply
  // reads the new value.
  publish_setting_channel(conn);
  request.reply.send(std::move(answer));
}

void answer_load(sql::Connection& conn, SettingCode code, SettingReply& reply) {
  auto answer = load_setting(conn, code);
  // Only a channel load publishes, and it does so from the loaded row instead of selecting again.
  if (code == SettingCode::Channel) publish(answer ? published_from(*answer) : nullptr);
  reply.send(std::move(answer));
}

void handle(sql::Connection& conn, SettingMsg::Get&& request) { answer_load(conn, request.code, request.reply); }

}  // namespace

void handle_setting_msg(sql::Connection& conn, SettingMsg&& msg) {
  // The alternative held in `msg.value` picks the `handle` overload; each overload takes its
  // request by rvalue.
  std::visit([&](auto&& request) { handle(conn, std::move(request)); }, std::move(msg.value));
}

// Callable from any thread; it returns whatever the worker last published.
PublishedChannel published_setting_channel() { return published_channel().read(); }

}  // namespace tarn::web
