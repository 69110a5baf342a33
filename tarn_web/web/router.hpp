// The router: exact raw paths, each with one handler per method, nested groups, layers, the fallback for
// every unmatched path and one mounted service (the static files). `build_router` (routes.hpp) fills one with
// the site's route table.
//
// The handler interface. A `Handler` takes the `Request` (its method, the full request URI as received, the
// headers, the body on demand) and beside it the request's sign-in context, `UserSession` (user_session.hpp;
// anonymous until the sign-in layer sets it), and answers a `Response`; it never throws (a handler's failure
// is an AppError it turns into a response with `respond` or `error_response`). A `Layer` wraps a handler into
// another: the session and sign-in layers and the guards are layers (sign_in_layers.hpp).
//   - `route_layer` wraps every method handler of every route present at that moment, nothing added later,
//     and not the fallback: this is how the guards reach exactly the routes declared before them.
//   - `layer` wraps the same and the fallback.
//   - A path that has a route but not the method is answered 405 with `Allow` by the router itself, outside
//     every layer, so no guard runs first. A route with GET answers HEAD through the same handler; the
//     connection drops the body.
//
// Thread contract: built once on one thread, then immutable and shared by every connection task, which call
// `dispatch` concurrently.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"
#include "tarn_web/web/http/service.hpp"

namespace tarn::web {

class UserSession;

using Handler = std::function<boost::asio::awaitable<Response>(Request&, UserSession&)>;
using Layer = std::function<Handler(Handler)>;
// The mounted service passes no layer, so it has the request alone.
using MountedService = std::function<boost::asio::awaitable<Response>(Request&)>;

class Router : public Service {
 public:
  // Adds `handler` for `method` at the exact path; a path and method given twice ends the process.
  Router& route(std::string_view path, http::verb method, Handler handler);
  Router& get(std::string_view path, Handler handler) { return route(path, http::verb::get, std::move(handler)); }
  Router& post(std::string_view path, Handler handler) { return route(path, http::verb::post, std::move(handler)); }

  // Adds the routes of `child` below `prefix` ("/admin/" and "/site/" give "/admin/site/"); the child's own
  // fallback and mount are dropped.
  Router& nest(std::string_view prefix, Router child);
  // Adds the routes of `other`; no path may be in both.
  Router& merge(Router other);

  Router& route_layer(const Layer& layer);
  Router& layer(const Layer& layer);
  Router& fallback(Handler handler);
  // Hands "<prefix>", "<prefix>/" and everything below to `service` for every method, with the prefix taken
  // off `Request::mount_path`. Added last, it passes no layer.
  Router& mount(std::string_view prefix, MountedService service);

  // The response of the handler that the request's raw path and method select.
  boost::asio::awaitable<Response> dispatch(Request& request) const override;

  // The declared methods of a path ("GET,HEAD,POST"), or nothing when no route has the path.
  std::optional<std::string> allowed_methods(std::string_view path) const;
  // Every path that has a route, in byte order.
  std::vector<std::string> paths() const;

 private:
  struct Route {
    std::vector<std::pair<http::verb, Handler>> methods;
  };
  std::map<std::string, Route, std::less<>> routes_;
  Handler fallback_;
  std::string mount_prefix_;
  MountedService mount_;
};

// The awaitable of a response already made.
boost::asio::awaitable<Response> ready_response(Response response);

}  // namespace tarn::web
