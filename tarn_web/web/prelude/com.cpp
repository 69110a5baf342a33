/*
 * Builds the common page context. `build_com` turns the current path and query into the sign-in,
 * sign-up and sign-out links, takes the user flags from the session's user through `com_user`, and
 * takes the site title from `site_info_title`; `build_com_from_uri` first cuts a received URI down
 * to its path and query.
 */
#include "tarn_web/web/prelude/com.hpp"

#include <fmt/format.h>

#include "tarn_web/db/web/site_info.hpp"
#include "tarn_web/web/admin/link_token.hpp"
#include "util/text/uri.hpp"

namespace tarn::web {
namespace {

// The link form of `current`: only "?" and "&" are encoded, so the sign-in page gets the whole address back
// as one `next` value.
std::string next_of(std::string_view current) {
  std::string next;
  next.reserve(current.size());
  // For example, "/vod/?id=1&ch=a" becomes "/vod/%3Fid=1%26ch=a"; a "%" already in the text is
  // left as it is.
  for (char c : current) {
    if (c == '?') {
      next += "%3F";
    } else if (c == '&') {
      next += "%26";
    } else {
      next += c;
    }
  }
  return next;
}

}  // namespace

ComUser com_user(const std::optional<User>& user) {
  if (!user) return {};
  auto role = static_cast<std::int16_t>(user->role);
  // A role of 2 gives signed_in and is_admin, but not is_super_admin; a role of 6 gives is_admin
  // with signed_in false.
  return {.signed_in = (role & 4) == 0, .is_super_admin = (role & 1) != 0, .is_admin = (role & 3) != 0};
}

Com build_com(std::string_view current, const UserSession& session, std::string title) {
  std::string next = next_of(current);
  // First in the query: `next` may hold a "#", which would leave whatever follows it out of the request.
  std::string token = link_token_text(session);
  // With a token the base already has a query, so `next` joins it with "&"; without a token it
  // joins with "?".
  std::string sign_out = token.empty() ? "/sign-out/" : fmt::format("/sign-out/?{}={}", link_token_key, token);
  // Designated initializers run in field order, so `sign_out` is read for `.sign_out` before it is
  // moved into `.sign_out_home`.
  return Com{
      .site = {.title = site_info_title()},
      .title = std::move(title),
      .user = com_user(session.user()),
      .urls =
          {
              .admin = "/admin/",
              .my = "/my/",
              .current = std::string(current),
              .sign_in = "/auth/?next=" + next,
              .sign_out = sign_out + (token.empty() ? "?next=" : "&next=") + next,
              .sign_up = "/auth/?a=sign_up&next=" + next,
              .sign_out_home = std::move(sign_out),
          },
  };
}

std::string uri_path_and_query(std::string_view uri) {
  if (uri.starts_with('/')) return std::string(uri);
  if (auto absolute = text::read_absolute_uri(uri); absolute && absolute->authority) {
    std::string text(absolute->path);
    if (absolute->query) {
      text += '?';
      text += *absolute->query;
    }
    return text.empty() ? "/" : text;
  }
  if (uri.empty()) return "/";
  // A URI that is only an authority yields the empty text; any other text is returned unchanged.
  if (text::read_uri_authority(uri)) return "";
  return std::string(uri);
}

Com build_com_from_uri(std::string_view uri, const UserSession& session, std::string title) {
  return build_com(uri_path_and_query(uri), session, std::move(title));
}

std::string site_info_title() {
  auto info = read_site_info();
  return info ? info->title : std::string("Tarn");
}

AppResult<User> unwrap_user(std::optional<User> user) {
  if (!user) return std::unexpected(AppError(UserError(UserError::Msg{"None user"})));
  return std::move(*user);
}

}  // namespace tarn::web
