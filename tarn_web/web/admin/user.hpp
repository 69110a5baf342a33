// The users page, /admin/user/: the accounts page by page (200 by default), the sign-up switch through the
// query's `sign_up_enabled` (a link of the page, carrying the session's link token), and one action at a
// time on the accounts checked in the list: ban and make subscriber for every admin; make admin, make super
// admin and delete for super admins only. A caller never acts on the own account, and an admin who is not a
// super admin cannot ban a super admin or make one a subscriber (the web worker leaves them out). Any other
// action does nothing and the page shows as after a GET. Logs under tarn_web::web::admin::user.
//
// Thread contract: coroutines of the request's task; they await the web worker and render on the blocking
// pool, holding no runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarn_web/db/web/user_msg.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

inline constexpr std::uint64_t user_page_size = 200;

// The web worker's request for `action` by a caller of role `caller` on `names`, or none when the action is
// not one the caller may use (an unknown one, the empty one, or one for super admins only).
std::optional<UserMsg> user_action_request(std::string_view action, Role caller, std::vector<std::string> names,
                                           UserCountReply reply);

// In this order: the sign-up switch of the query, when it differs from the stored one; the posted action,
// if any, on its names less the caller's own; then the page, freshly listed, for the request URI `uri`.
// A step already done stays done when a later one fails.
boost::asio::awaitable<AppResult<std::string>> users_page(UserSession session, std::string uri, UserListQuery query,
                                                          std::optional<UserActionForm> form);

// The routes. GET with `sign_up_enabled` must carry the session's link token (link_token.hpp): without it
// the answer is 403 and nothing changes. POST sits behind the cross-origin check instead.
boost::asio::awaitable<Response> users_get(Request& request, UserSession& user_session, UserListQuery query);
boost::asio::awaitable<Response> users_post(Request& request, UserSession& user_session, UserListQuery query,
                                            UserActionForm form);

}  // namespace tarn::web
