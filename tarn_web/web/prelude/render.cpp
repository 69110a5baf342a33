/*
 * Turns page data into HTML by running a template in a new quill runtime on each call. Every
 * render takes the same path: new_runtime makes the runtime and registers the Lua helpers. Public
 * pages then compile a template file from the template folder, while admin pages first register a
 * built-in base and its fragments and then compile a built-in text. Finally run pushes the page
 * data as `ctx` and renders. The coroutine forms hand the matching `*_now` function to
 * blocking_task as one job and await it, so the runtime is made, used and dropped on one blocking
 * thread; quill failures become AppResult errors through error_from_quill.
 */
#include "tarn_web/web/prelude/render.hpp"

#include "quill/quill.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/lua_helpers.hpp"
#include "tarn_web/web/templates/builtin.hpp"

namespace tarn::web {
namespace {

using quill::TemplateRuntime;
using quill::TemplateSource;

// Where every render starts: a fresh runtime with the helpers set.
AppResult<TemplateRuntime> new_runtime() {
  // Creation can fail, and the failure comes back as an error value that is converted here.
  auto rt = TemplateRuntime::create();
  if (!rt) return std::unexpected(error_from_quill(rt.error()));
  // Helper registration already returns an AppResult error, so that error is moved through
  // unchanged.
  if (auto set = register_lua_helpers(*rt); !set) return std::unexpected(std::move(set.error()));
  return std::move(*rt);
}

// The common run: `ctx` from the page data, the render function called with it.
AppResult<std::string> run(TemplateRuntime& rt, const quill::CompiledTemplate& compiled, const PageData& data) {
  // data.push is only called from inside render_with, as PageData::push requires.
  auto html = rt.render_with(compiled, [&](lua_State* L) { data.push(L); });
  if (!html) return std::unexpected(error_from_quill(html.error()));
  return std::move(*html);
}

// Registers a built-in template under its normalized name, so that a page compiled later in the
// same runtime can find it by that name.
AppResult<void> add_builtin(TemplateRuntime& rt, std::string_view name, const std::string& text) {
  auto chain = quill::add_template(
      rt, TemplateSource::named(quill::normalize_template_path(name), quill::share_static_text(text)));
  if (!chain) return std::unexpected(error_from_quill(chain.error()));
  // Only the registration is wanted here; the chain that add_template returns is passed straight
  // to drop_template_chain instead of being kept.
  quill::drop_template_chain(std::move(*chain));
  return {};
}

}  // namespace

AppResult<std::string> render_public_page_now(const std::filesystem::path& folder, std::string_view page,
                                              const PageData& data) {
  auto rt = new_runtime();
  if (!rt) return std::unexpected(std::move(rt.error()));
  // Example: folder "templates/default" and page "vod/search.html" are joined to
  // "templates/default/vod/search.html" and then normalized.
  auto path = quill::normalize_template_path_owned((folder / page).string());
  auto compiled = quill::compile_template(*rt, TemplateSource::path(std::move(path)));
  // A compile failure returns before any page data is pushed.
  if (!compiled) return std::unexpected(error_from_quill(compiled.error()));
  return run(*rt, *compiled, data);
}

AppResult<std::string> render_public_page_now(std::string_view page, const PageData& data) {
  // Reading the folder may block on the web worker, so this form belongs on a blocking thread; a
  // failure here ends the call before any Lua state exists.
  auto folder = template_dir_now();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return render_public_page_now(*folder, page, data);
}

AppResult<std::string> render_admin_page_now(BuiltinBase base, std::string_view page_name, const std::string& text,
                                             const PageData& data) {
  auto rt = new_runtime();
  if (!rt) return std::unexpected(std::move(rt.error()));
  // Page templates reach these through "base.html" or "../base.html" alike; "auth.html" extends nothing and
  // gets them all the same.
  if (base == BuiltinBase::Account) {
    // Account pages get only "base.html". The admin branch below also adds the two fragments.
    if (auto added = add_builtin(*rt, "base.html", builtin::account_base_html); !added) {
      return std::unexpected(std::move(added.error()));
    }
  } else {
    if (auto added = add_builtin(*rt, "base.html", builtin::admin_base_html); !added) {
      return std::unexpected(std::move(added.error()));
    }
    if (auto added = add_builtin(*rt, "back_to_top.html", builtin::back_to_top_html); !added) {
      return std::unexpected(std::move(added.error()));
    }
    // The copy-id buttons of the two video lists.
    if (auto added = add_builtin(*rt, "copy_id.html", builtin::copy_id_html); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  auto compiled = quill::compile_template(
      *rt, TemplateSource::named(quill::normalize_template_path(page_name), quill::share_static_text(text)));
  if (!compiled) return std::unexpected(error_from_quill(compiled.error()));
  return run(*rt, *compiled, data);
}

boost::asio::awaitable<AppResult<std::string>> render_public_page(std::string page, PageData data) {
  // The lambda owns page and data by move, so they stay valid on the blocking thread while this
  // coroutine is suspended.
  auto job = [page = std::move(page), data = std::move(data)] { return render_public_page_now(page, data); };
  auto rendered = blocking_task(std::move(job));
  co_return co_await std::move(rendered);
}

boost::asio::awaitable<AppResult<std::string>> render_admin_page(BuiltinBase base, std::string page_name,
                                                                 const std::string& text, PageData data) {
  // text is captured by reference, not copied, so the caller's string must stay alive until the
  // awaited render finishes, as render.hpp requires.
  auto job = [base, page_name = std::move(page_name), &text, data = std::move(data)] {
    return render_admin_page_now(base, page_name, text, data);
  };
  auto rendered = blocking_task(std::move(job));
  co_return co_await std::move(rendered);
}

boost::asio::awaitable<AppResult<std::string>> render_search_page(SearchPage page) {
  // The implicit PageData constructor wraps the SearchPage as the pusher of `ctx`.
  auto rendered = render_public_page("vod/search.html", PageData(std::move(page)));
  co_return co_await std::move(rendered);
}

boost::asio::awaitable<AppResult<std::string>> render_channel_page(ChannelPage page) {
  // "vod/channel.html" is a built-in template, so it goes through the admin path with the Admin
  // base.
  auto rendered =
      render_admin_page(BuiltinBase::Admin, "vod/channel.html", builtin::vod_channel_html, PageData(std::move(page)));
  co_return co_await std::move(rendered);
}

}  // namespace tarn::web
