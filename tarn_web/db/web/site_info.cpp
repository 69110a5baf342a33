#include "tarn_web/db/web/site_info.hpp"

#include <mutex>
#include <shared_mutex>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/setting_msg.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "util/misc/fatal.hpp"
#include "util/runtime/published.hpp"

namespace tarn::web {
namespace {

struct SiteInfoCache {
  std::shared_mutex lock;
  std::optional<SettingSiteInfo> value;  // empty until the first load; guarded by `lock`
  bool poisoned = false;                 // a writer failed mid-change; guarded by `lock`
  std::mutex loading;                    // one page-thread loader at a time; never taken by the web worker
  // The folder of `value` (or of the poisoned cache), published while `lock` is held for writing, so that it
  // never falls behind the value it is made of.
  Published<std::filesystem::path, struct TemplateDirTag> template_dir;
};

// Never destroyed: worker threads may still read it while the process exits.
SiteInfoCache& cache() {
  static auto* instance = new SiteInfoCache;
  return *instance;
}

thread_local bool on_web_worker = false;

// Nothing when the lock is poisoned; an empty optional inside when not loaded yet.
std::optional<std::optional<SettingSiteInfo>> peek(SiteInfoCache& c) {
  std::shared_lock read(c.lock);
  if (c.poisoned) return std::nullopt;
  return c.value;
}

// Publishes the folder the cache now gives; call with `c.lock` held for writing.
void publish_template_dir(SiteInfoCache& c) {
  std::string_view name = c.poisoned || !c.value ? std::string_view("default") : c.value->template_name;
  c.template_dir.publish(std::make_shared<const std::filesystem::path>(template_folder_of(name)));
}

// Fills an empty cache with `loaded`; a value someone stored meanwhile wins.
std::optional<SettingSiteInfo> fill(SiteInfoCache& c, SettingSiteInfo loaded) {
  std::unique_lock write(c.lock);
  if (c.poisoned) return std::nullopt;
  if (!c.value) {
    c.value = std::move(loaded);
    publish_template_dir(c);
  }
  return c.value;
}

SettingSiteInfo site_info_of(const AppResult<WebSetting>& answer) {
  if (!answer) return default_site_info();
  return deserialize_setting_site_info(answer->data).value_or(default_site_info());
}

}  // namespace

SettingSiteInfo load_site_info() {
  auto answer = lib::round_trip<SettingResult>(
      web_db(),
      [](SettingReply reply) {
        return WebMsg::Setting{SettingMsg::Get{.code = SettingCode::SiteInfo, .reply = std::move(reply)}};
      },
      [](WebMsg) -> SettingResult { return std::unexpected(AppError(AppError::Recv{})); },
      []() -> SettingResult { return std::unexpected(AppError(AppError::Recv{})); });
  return site_info_of(answer);
}

std::optional<SettingSiteInfo> read_site_info() {
  auto& c = cache();
  if (auto seen = peek(c); !seen || *seen) return seen ? *seen : std::nullopt;
  if (on_web_worker) fatal("the web worker read the site information through a blocking load");
  std::lock_guard one_loader(c.loading);
  if (auto seen = peek(c); !seen || *seen) return seen ? *seen : std::nullopt;
  return fill(c, load_site_info());
}

std::optional<SettingSiteInfo> read_site_info_on_worker(sql::Connection& conn) {
  auto& c = cache();
  if (auto seen = peek(c); !seen || *seen) return seen ? *seen : std::nullopt;
  // A page thread may be loading right now and waiting for this very worker: read the row here instead.
  return fill(c, site_info_of(load_setting(conn, SettingCode::SiteInfo)));
}

void update_site_info(const std::function<void(SettingSiteInfo&)>& change) {
  auto& c = cache();
  std::unique_lock write(c.lock);
  bool was_poisoned = c.poisoned;
  c.poisoned = true;
  SettingSiteInfo value = c.value.value_or(default_site_info());
  try {
    change(value);
  } catch (...) {
    publish_template_dir(c);
    throw;
  }
  c.value = std::move(value);
  c.poisoned = was_poisoned;
  publish_template_dir(c);
}

std::shared_ptr<const std::filesystem::path> published_template_dir() { return cache().template_dir.read(); }

void replace_site_info(SettingSiteInfo info) {
  update_site_info([&](SettingSiteInfo& value) { value = std::move(info); });
}

std::filesystem::path template_folder_of(std::string_view name) {
  bool plain = !name.empty() && name != "." && name != "..";
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) plain = false;
  }
  return std::filesystem::path("templates") / (plain ? name : std::string_view("default"));
}

void mark_web_worker_thread() { on_web_worker = true; }

}  // namespace tarn::web
