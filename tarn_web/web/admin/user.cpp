/*
 * Serves the admin users page. A GET and a POST both reach users_page, which works in a fixed
 * order: load the stored site info, flip the sign-up switch if the query asks for a different
 * value, run the posted action, list one page of users, then render. Any step's error returns at
 * once, and earlier steps stay done. user_action_request maps the action text and the caller's
 * role to a UserMsg. Admins get ban and subscriber; only an exact SuperAdmin gets admin,
 * super_admin and delete.
 */
#include "tarn_web/web/admin/user.hpp"

#include <algorithm>

#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/request.hpp"
#include "tarn_web/web/admin/link_token.hpp"
#include "tarn_web/web/admin/paging.hpp"
#include "tarn_web/web/admin/stored_site_info.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "util/log/log.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

// The log target for every TARN_INFO in this file.
constexpr std::string_view target = "tarn_web::web::admin::user";

// Sends the action's request, if the caller may use it; an action that does nothing is no failure.
boost::asio::awaitable<AppResult<void>> run_action(const User& admin, UserActionForm action) {
  // Removes every occurrence of the caller's own name before the request is built, so a checked
  // row for oneself is silently skipped.
  std::erase(action.names, admin.username);
  TARN_INFO(target, "Admin `{}` is managing user accounts", admin.username);
  // The first end of the pair travels inside the message to the worker; the second is handed to
  // request_user_update and awaited for the count.
  auto reply = make_reply<UserCountResult>();
  auto msg = user_action_request(action.action, admin.role, std::move(action.names), std::move(reply.first));
  // An action the caller may not use, or an unknown one, leaves the accounts unchanged and still
  // counts as success, so the page renders as after a GET.
  if (!msg) co_return AppResult<void>{};
  auto request = request_user_update(std::move(*msg), std::move(reply.second));
  UserCountResult changed = co_await std::move(request);
  // The changed count itself is dropped; only a failure is passed up and aborts the page.
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  co_return AppResult<void>{};
}

boost::asio::awaitable<AppResult<std::vector<User>>> list_users(std::uint64_t offset, std::uint64_t limit) {
  using Result = AppResult<std::vector<User>>;
  // await_web_reply creates the reply sender and passes it to the lambda, which wraps it in a
  // WebMsg::User List message carrying the page's offset and limit.
  auto request = await_web_reply<Result>([&](ReplySender<Result> reply) {
    return WebMsg::User{UserMsg::List{.offset = offset, .limit = limit, .reply = std::move(reply)}};
  });
  co_return co_await std::move(request);
}

// Copies only the fields the template shows. The role is narrowed to int16, and the template picks
// the row class from that number, e.g. 1 super admin, 2 admin, 4 banned.
std::vector<AdminUserRow> user_rows(const std::vector<User>& users) {
  std::vector<AdminUserRow> rows;
  rows.reserve(users.size());
  for (const auto& user : users)
    rows.push_back({.username = user.username,
                    .nickname = user.nickname,
                    .created = user.created,
                    .visited = user.visited,
                    .role = static_cast<std::int16_t>(user.role)});
  return rows;
}

}  // namespace

std::optional<UserMsg> user_action_request(std::string_view action, Role caller, std::vector<std::string> names,
                                           UserCountReply reply) {
  // Exact equality, so a role value that combines the super admin bit with others, such as 3,
  // counts as an ordinary admin.
  bool super_admin = caller == Role::SuperAdmin;
  // Ban and subscriber come before the super admin gate because every admin may use them; the flag
  // is passed on so the worker can leave super admins out for a non-super caller.
  if (action == "ban") return UserMsg::Ban{std::move(names), super_admin, std::move(reply)};
  if (action == "subscriber") return UserMsg::SetSubscriber{std::move(names), super_admin, std::move(reply)};
  // From here on, only a super admin gets a message; for anyone else even a valid name returns
  // none.
  if (!super_admin) return std::nullopt;
  if (action == "admin") return UserMsg::SetAdmin{std::move(names), std::move(reply)};
  if (action == "super_admin") return UserMsg::SetSuperAdmin{std::move(names), std::move(reply)};
  if (action == "delete") return UserMsg::Delete{std::move(names), std::move(reply)};
  // Matching is exact and case-sensitive, so "", "Ban" and "banned" all return none.
  return std::nullopt;
}

boost::asio::awaitable<AppResult<std::string>> users_page(UserSession session, std::string uri, UserListQuery query,
                                                          std::optional<UserActionForm> form) {
  // The stored info is loaded first because the switch comparison and the page's sign-up state
  // both come from it.
  auto load = load_stored_site_info();
  AppResult<StoredSiteInfo> stored = co_await std::move(load);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The switch is written only when the query's value differs from the stored one, so following an
  // old link a second time does nothing.
  if (query.sign_up_enabled && *query.sign_up_enabled != stored->info.sign_up.enabled) {
    auto admin = unwrap_user(session.user());
    if (!admin) co_return std::unexpected(std::move(admin.error()));
    auto switched = apply_sign_up_switch(std::move(*stored), *query.sign_up_enabled, *admin, target);
    // stored takes the switched result, so the page rendered below already shows the new state.
    stored = co_await std::move(switched);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
  }
  bool sign_up_enabled = stored->info.sign_up.enabled;

  // Only the POST route passes a form, so a GET never runs an action.
  if (form) {
    auto admin = unwrap_user(session.user());
    if (!admin) co_return std::unexpected(std::move(admin.error()));
    auto run = run_action(*admin, std::move(*form));
    AppResult<void> done = co_await std::move(run);
    if (!done) co_return std::unexpected(std::move(done.error()));
  }

  // Defaults are offset 0 and 200 rows. A query limit is taken as given, and paging saturates
  // instead of wrapping, e.g. offset 10 with limit 20 gives a previous offset of 0.
  std::uint64_t offset = query.o.value_or(0);
  std::uint64_t limit = query.l.value_or(user_page_size);
  auto list = list_users(offset, limit);
  AppResult<std::vector<User>> users = co_await std::move(list);
  if (!users) co_return std::unexpected(std::move(users.error()));
  UserListPage page{.com = build_com_from_uri(uri, session, "用户管理"),
                    .users = user_rows(*users),
                    .offset_prev = offset_prev(offset, limit),
                    .offset_next = offset_next(offset, limit, users->size()),
                    .sign_up_enabled = sign_up_enabled,
                    .link_token = link_token_text(session)};
  auto render = render_admin_page(BuiltinBase::Admin, "user.html", builtin::user_html, PageData(std::move(page)));
  co_return co_await std::move(render);
}

boost::asio::awaitable<Response> users_get(Request& request, UserSession& user_session, UserListQuery query) {
  // The token check comes before anything is loaded or written, so a refused switch link changes
  // nothing and returns 403.
  if (query.sign_up_enabled && !has_link_token(request, user_session)) co_return link_token_refusal(request);
  auto page = users_page(user_session, std::string(request.target()), std::move(query), std::nullopt);
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

boost::asio::awaitable<Response> users_post(Request& request, UserSession& user_session, UserListQuery query,
                                            UserActionForm form) {
  // Unlike the GET route there is no token check here; the form is passed on so users_page runs
  // the action before listing.
  auto page = users_page(user_session, std::string(request.target()), std::move(query), std::move(form));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

}  // namespace tarn::web
