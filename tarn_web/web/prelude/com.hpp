// Com, the common page context every page hands to its template first, as `com`: the site title, the page
// title, what a template needs to know of the signed-in user, and the links every page may show, built from the
// request's sign-in context. Also `unwrap_user`, for the pages that need the acting user.
//
// Plain values built fresh for each request by the page handler (any thread). `site_info_title` reads the
// cached site information; its first use in the process blocks its thread on the web worker, so call the
// builders from a page handler or a blocking task, never on the web worker.
#pragma once

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tarn_web/db/web/user.hpp"
#include "tarn_web/func/error.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

struct ComSite {
  std::string title;
};

// Worked out from the user's role bits (1 super admin, 2 admin, 4 banned).
struct ComUser {
  bool signed_in = false;       // a user whose role has not the bit 4
  bool is_super_admin = false;  // the bit 1
  bool is_admin = false;        // the bit 1 or the bit 2
};

// `sign_in`, `sign_out` and `sign_up` carry the current page as `next`: `current` with every "?" written
// "%3F" and every "&" written "%26", nothing else changed. The sign-out links carry the session's link token
// first (admin/link_token.hpp), when it has one: a sign-out address planted in a page (as an image's, say)
// must not sign its visitor out.
struct ComUrls {
  std::string admin;    // "/admin/"
  std::string my;       // "/my/"
  std::string current;  // the page's path and query as received
  std::string sign_in;
  std::string sign_out;  // "/sign-out/?token=<token>&next=<next>", or "/sign-out/?next=<next>" without a token
  std::string sign_up;
  std::string sign_out_home;  // "/sign-out/?token=<token>" or "/sign-out/": the bases' sign-out, to the home page
};

struct Com {
  ComSite site;
  std::string title;  // the page title; empty on the home page
  ComUser user;
  ComUrls urls;
};

BOOST_DESCRIBE_STRUCT(ComSite, (), (title))
BOOST_DESCRIBE_STRUCT(ComUser, (), (signed_in, is_super_admin, is_admin))
BOOST_DESCRIBE_STRUCT(ComUrls, (), (admin, my, current, sign_in, sign_out, sign_up, sign_out_home))
BOOST_DESCRIBE_STRUCT(Com, (), (site, title, user, urls))

// The user flags; all false without a user.
ComUser com_user(const std::optional<User>& user);

// `current`: the page's path and query; `session`: the request's sign-in context, which gives the user flags
// and the link token. The site title comes from `site_info_title`. Cannot fail.
Com build_com(std::string_view current, const UserSession& session, std::string title);

// The path and query of a request URI as received: "/" for a URI without path and query, the empty text
// for a URI that is only an authority ("host:port").
std::string uri_path_and_query(std::string_view uri);

// `build_com` of the request URI's path and query.
Com build_com_from_uri(std::string_view uri, const UserSession& session, std::string title);

// The cached site title; "Tarn" when the cache is unusable (a writer failed while holding its lock).
std::string site_info_title();

// The signed-in user, or AppError::User "None user".
AppResult<User> unwrap_user(std::optional<User> user);

}  // namespace tarn::web
