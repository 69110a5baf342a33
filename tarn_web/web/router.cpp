/*
 * Dispatches each request by its exact raw path to one handler per method, after first offering it
 * to the mounted service. Routes sit in a map keyed by path; `route` is the only insertion point,
 * so `nest` and `merge` share its duplicate check. `route_layer` and `layer` rewrap the handlers
 * already stored, so the order of declarations and layer calls decides which handlers a layer
 * reaches. `dispatch` runs the chosen handler through `run`, which supplies a fresh UserSession
 * for each request.
 */
#include "tarn_web/web/router.hpp"

#include <fmt/format.h>

#include "tarn_web/web/user_session.hpp"
#include "util/misc/fatal.hpp"

namespace tarn::web {
namespace {

// The handler's task holds the request's sign-in context, anonymous until the sign-in layer sets it.
boost::asio::awaitable<Response> run(const Handler& handler, Request& request) {
  // The UserSession lives in this coroutine's frame, so it outlasts the handler's awaitable, which
  // may hold a reference to it until the co_await below finishes.
  UserSession user_session;
  auto pending = handler(request, user_session);
  co_return co_await std::move(pending);
}

}  // namespace

boost::asio::awaitable<Response> ready_response(Response response) { co_return response; }

Router& Router::route(std::string_view path, http::verb method, Handler handler) {
  // operator[] creates an empty Route the first time a path is seen.
  auto& methods = routes_[std::string(path)].methods;
  // A linear scan of the path's few methods; a second handler for the same path and method would
  // otherwise stay unreachable behind the first.
  for (const auto& entry : methods)
    if (entry.first == method) fatal(fmt::format("route {} {} declared twice", http::to_string(method), path));
  methods.emplace_back(method, std::move(handler));
  return *this;
}

Router& Router::nest(std::string_view prefix, Router child) {
  for (auto& entry : child.routes_) {
    std::string_view relative = entry.first;
    // Strips the child's leading "/" so the prefix supplies the only slash: "/admin/" with "/"
    // gives "/admin/", and with "/site/" gives "/admin/site/".
    if (relative.starts_with('/')) relative.remove_prefix(1);
    std::string path = std::string(prefix) + std::string(relative);
    // Goes through `route`, so a child path that clashes with one already in this router ends the
    // process.
    for (auto& method : entry.second.methods) route(path, method.first, std::move(method.second));
  }
  return *this;
}

Router& Router::merge(Router other) {
  for (auto& entry : other.routes_)
    for (auto& method : entry.second.methods) route(entry.first, method.first, std::move(method.second));
  return *this;
}

Router& Router::route_layer(const Layer& layer) {
  for (auto& entry : routes_)
    for (auto& method : entry.second.methods) method.second = layer(std::move(method.second));
  return *this;
}

Router& Router::layer(const Layer& layer) {
  route_layer(layer);
  // An unset fallback stays unset, so `dispatch` still answers 404 itself.
  if (fallback_) fallback_ = layer(std::move(fallback_));
  return *this;
}

Router& Router::fallback(Handler handler) {
  fallback_ = std::move(handler);
  return *this;
}

Router& Router::mount(std::string_view prefix, MountedService service) {
  // One mount per router: a second call replaces the first prefix and service.
  mount_prefix_ = prefix;
  mount_ = std::move(service);
  return *this;
}

std::optional<std::string> Router::allowed_methods(std::string_view path) const {
  auto found = routes_.find(path);
  if (found == routes_.end()) return std::nullopt;
  std::string allow;
  auto add = [&](std::string_view name) {
    if (!allow.empty()) allow += ',';
    allow += name;
  };
  for (const auto& entry : found->second.methods)
    if (entry.first == http::verb::get) add("GET,HEAD");
  for (const auto& entry : found->second.methods)
    if (entry.first != http::verb::get) add(http::to_string(entry.first));
  return allow;
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> paths;
  for (const auto& entry : routes_) paths.push_back(entry.first);
  return paths;
}

boost::asio::awaitable<Response> Router::dispatch(Request& request) const {
  std::string_view path = request.path();
  // Checked before the route map, so a route under the mount prefix is never reached.
  if (mount_ && path.starts_with(mount_prefix_)) {
    std::string_view rest = path.substr(mount_prefix_.size());
    // This stops a plain prefix match: with "/statics", "/statics/a.css" leaves "/a.css" and goes
    // to the mount, while "/staticsx" leaves "x" and falls through to the routes.
    if (rest.empty() || rest.starts_with('/')) {
      request.set_mount_path(rest.empty() ? std::string_view("/") : rest);
      return mount_(request);
    }
  }
  auto found = routes_.find(path);
  if (found == routes_.end()) {
    if (fallback_) return run(fallback_, request);
    return ready_response(Response(http::status::not_found));
  }
  // A HEAD request looks for the path's GET handler.
  http::verb method = request.method() == http::verb::head ? http::verb::get : request.method();
  for (const auto& entry : found->second.methods)
    if (entry.first == method) return run(entry.second, request);
  Response refused(http::status::method_not_allowed);
  // The path was found above, so allowed_methods returns a value here.
  refused.set_header(http::field::allow, *allowed_methods(path));
  return ready_response(std::move(refused));
}

}  // namespace tarn::web
