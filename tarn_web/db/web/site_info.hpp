// SITE_INFO: the process-wide cached copy of the site information (title, template folder name, sign-up
// switch) that every page reads, behind a readers-writer lock, loaded from the web database on first use and
// afterwards replaced only by the admin site form. Each change of the cache also publishes the template folder
// it gives, which the public pages and the static files read without a lock and without asking the worker.
//
// Threads: page threads (runtime and blocking-pool threads) call `read_site_info`, which on first use blocks
// its thread on the web worker. The web worker itself must never wait for that load (the loader's request
// would queue behind it), so it reads through `read_site_info_on_worker`, which fills the cache from its own
// connection when nobody has yet. Calling `read_site_info` on the web worker ends the process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_web/db/web/setting.hpp"

namespace tarn::web {

// A copy of the cached value; nothing when a writer failed while holding the lock (the reader then falls
// back to fixed values: title "Tarn", template "default").
std::optional<SettingSiteInfo> read_site_info();

// Replaces the cached value under the write lock. If `change` throws, the lock stays poisoned for good and
// the exception goes on to the caller.
void update_site_info(const std::function<void(SettingSiteInfo&)>& change);
void replace_site_info(SettingSiteInfo info);

// The public template folder of a template name: "templates" joined with the name when it is one plain path
// component, else "templates/default". Refused: the empty name, "." and "..", a name holding "/" or "\\", NUL
// or another control character. The name comes from a stored setting; the folder it gives is what the
// public pages, the not-found page and the static files all read from.
std::filesystem::path template_folder_of(std::string_view name);

// The template folder the web worker answers `WebMsg::TemplateDir` with (`template_folder_of` the cached
// name, "templates/default" while the cache is poisoned), as published at the cache's last change; null
// before the first load. Any thread; never blocks.
std::shared_ptr<const std::filesystem::path> published_template_dir();

// The first load: code 1 through the web worker with a blocking reply; any failure gives the defaults.
SettingSiteInfo load_site_info();

// --- on the web worker ------------------------------------------------------------------------------------

// As `read_site_info`, but an empty cache is filled from `conn` instead of waiting for a load.
std::optional<SettingSiteInfo> read_site_info_on_worker(sql::Connection& conn);

// Marks the calling thread as the web worker, so that a blocking load there is caught instead of hanging.
void mark_web_worker_thread();

}  // namespace tarn::web
