// The sign-in guards of /my/ and /admin/: `require_user` lets through a request whose signed-in account
// holds the signed-in-user permission, `require_admin` one whose account holds the admin permission; any
// other request, anonymous or not, is sent to the sign-in page with a 307 whose `next` is the address it
// asked for. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

// Whether the request's account holds `permission`; an anonymous request holds none.
bool permits(const UserSession& session, Permission permission);

// "/auth/?next=" and the request URI percent-encoded byte by byte: only A-Z, a-z, 0-9, "-", ".", "_" and "~"
// stay, every other byte becomes "%" and two upper-case hex digits ("%" too, so an encoded query is encoded
// again).
std::string login_redirect_uri(std::string_view request_uri);

}  // namespace tarn::web
