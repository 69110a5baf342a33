// Page rendering: every HTML page of the site comes out of one of the two render helpers.
//
//   render_public_page   a page of the public site from the template folder on disk ("index.html",
//                        "vod/detail.html", "vod/play.html", "vod/search.html", "error/err_404.html")
//   render_admin_page    a page whose template is built into the program (admin pages, sign-in, account),
//                        framed by the built-in admin base (with "back_to_top.html" and "copy_id.html") or
//                        the account base
//
// Each render is one fresh TemplateRuntime: the Lua helpers, the page template compiled with its extend chain
// and includes, the page data pushed as `ctx` by the generic pusher, the render function run, everything
// dropped. Nothing is cached, so an edited template file shows at the next request.
//
// The template folder of a public render is the one the site information cache last published, which is
// what the web worker answers; only before the cache's first load is the worker asked. It is read before any
// Lua state exists, so no state is held across that wait.
//
// Thread contract: the helpers are coroutines of the asynchronous runtime. The whole render runs as one job on
// the blocking pool (the Lua state is made, used and closed on that one thread, and `count_vod` may block it
// on the video worker), while the request's coroutine waits without holding a runtime thread. The `*_now`
// forms are that job, for callers that already are on a blocking thread (a page's job that loads its records
// and renders in one go, benchmarks, tests, a test harness that renders pages).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <lua.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "tarn_web/func/error.hpp"
#include "tarn_web/web/prelude/lua_push.hpp"
#include "tarn_web/web/prelude/page_data.hpp"

namespace tarn::web {

// The data of one render: any page record of page_data.hpp, pushed as `ctx` when the render runs.
class PageData {
 public:
  template <class Page>
  requires boost::describe::has_describe_members<Page>::value PageData(
      Page page)  // NOLINT: implicit, so that a page record can be passed as it is
      : push_([page = std::move(page)](lua_State* L) { push_lua(L, page); }) {}

  // Pushes `ctx` (may raise a Lua error: call inside the render's protected call).
  void push(lua_State* L) const { push_(L); }

 private:
  std::function<void(lua_State*)> push_;
};

// `page`: the template's path below the template folder, with "/" ("vod/search.html").
boost::asio::awaitable<AppResult<std::string>> render_public_page(std::string page, PageData data);

// The built-in base template a page is framed by, registered as "base.html".
enum class BuiltinBase {
  Admin,    // the admin base, with its fragments "back_to_top.html" and "copy_id.html"
  Account,  // the account base
};

// `page_name`: the path the page's built-in template is registered under ("vod/channel.html"); `text`: that
// template, a constant of the program (builtin.hpp), which must outlive the render.
boost::asio::awaitable<AppResult<std::string>> render_admin_page(BuiltinBase base, std::string page_name,
                                                                 const std::string& text, PageData data);

// "vod/search.html" with the search page's data.
boost::asio::awaitable<AppResult<std::string>> render_search_page(SearchPage page);
// The built-in "vod/channel.html" on the admin base.
boost::asio::awaitable<AppResult<std::string>> render_channel_page(ChannelPage page);

// The jobs themselves, run on the calling thread. `folder`: the template folder, as the web worker gives it;
// without it, the folder is read as the public helper reads it (which may block on the web worker).
AppResult<std::string> render_public_page_now(const std::filesystem::path& folder, std::string_view page,
                                              const PageData& data);
AppResult<std::string> render_public_page_now(std::string_view page, const PageData& data);
AppResult<std::string> render_admin_page_now(BuiltinBase base, std::string_view page_name, const std::string& text,
                                             const PageData& data);

}  // namespace tarn::web
