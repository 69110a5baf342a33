#include "tarn_web/web/guard.hpp"

#include <fmt/format.h>

namespace tarn::web {
namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

bool permits(const UserSession& session, Permission permission) {
  return session.user() && UserBackend{}.has_perm(*session.user(), permission);
}

std::string login_redirect_uri(std::string_view request_uri) {
  std::string out = "/auth/?next=";
  for (char c : request_uri) {
    if (unreserved(c)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace tarn::web
