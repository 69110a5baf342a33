// The settings side of the web worker: the requests of `SettingMsg` and the operations on `web_setting`
// behind them. All but `published_setting_channel` runs on the web worker thread, which owns the connection;
// one request at a time, so a read-modify-write needs no further locking.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarn_lib/catalogue/site.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_web/db/web/setting.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {

using SettingResult = AppResult<WebSetting>;
using SettingReply = ReplySender<SettingResult>;

struct SettingMsg {
  // Writes the row over the stored one of the same id (channel weights made unique first) and answers it.
  struct Save {
    WebSetting setting;
    SettingReply reply;
  };
  // Adds the channel codes a crawl of the site met to code 2; codes already known for the site are skipped.
  struct AddChannelCodes {
    lib::Site site;  // its id keys the channels, its title goes to the log line
    std::vector<std::string> codes;
    SettingReply reply;
  };
  // The live row of the code, created (or, for code 1, healed) with its default first when needed.
  struct Get {
    SettingCode code = SettingCode::SiteInfo;
    SettingReply reply;
  };
  using Variant = std::variant<Save, AddChannelCodes, Get>;

  template <class V>
  requires std::is_constructible_v<Variant, V> SettingMsg(V v) : value(std::move(v)) {}

  Variant value;
};

// --- on the web worker ------------------------------------------------------------------------------------

void handle_setting_msg(sql::Connection& conn, SettingMsg&& msg);

sql::Result<std::optional<WebSetting>> select_setting_by_code(sql::Connection& conn, SettingCode code);
sql::Result<void> insert_setting(sql::Connection& conn, const WebSetting& setting);
// Makes the channel weights unique (code 2, readable data only), sets `modified` to now in the row itself,
// and writes it by id.
sql::Result<void> update_setting(sql::Connection& conn, WebSetting& setting);
AppResult<WebSetting> load_setting(sql::Connection& conn, SettingCode code);

// One item per code, in order: weight = its position from 1, or 0 with no channel code for "download".
std::vector<ChannelItem> channel_items_from_codes(const std::vector<std::string>& codes);

// Raises weights so that no two non-zero weights repeat across all sites; each site's items end sorted by
// weight. A weight that would pass 65535 stays 65535, a repeat the caller has to accept.
void make_weights_unique(SettingChannel& setting);

// --- for any thread ---------------------------------------------------------------------------------------

// The channel setting (code 2) as the worker holds it, parsed once (a row whose data does not fit gives the
// parse error). The worker publishes it after every settings request it answers that may have read or
// written it, before the answer goes out, so a reader sees what asking the worker for it would give. Null
// before the first such request, and while the worker has no live row of code 2 or could not read it; a
// reader then asks the worker. Never blocks.
using PublishedChannel = std::shared_ptr<const AppResult<SettingChannel>>;
PublishedChannel published_setting_channel();

}  // namespace tarn::web
