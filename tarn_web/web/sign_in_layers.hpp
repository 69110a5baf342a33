// The seam between the route table and the sessions: the layer that gives a request its session (cookie
// "id") and its signed-in user, and the two guards. `build_router` calls `build_sign_in_layers` once, first
// (it may create the session store and start the expired-session task: the runtime is running), and then
// adds the layers in this order:
//   1. `require_admin` as a route layer right after the admin routes are nested at "/admin/";
//   2. `require_user` as a route layer right after the account routes are nested at "/my/", so it wraps the
//      /my/ routes and, outside `require_admin`, every /admin/ route;
//   3. `session_and_sign_in` as a layer after the fallback is set: it wraps every route and the fallback, and
//      per request runs the session layer, then the sign-in layer, which sets `Request::user_session`,
//      before the guards and the handler;
//   4. the static files are mounted afterwards and pass none of them.
// A 405 is answered by the router before any layer.
//
// The guards refuse with 307 to "/auth/?next=<request URI>" (guard.hpp). Until the session layer is in,
// `session_and_sign_in` passes requests on anonymous, so the guards refuse every request.
#pragma once

#include "tarn_web/web/router.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web {

struct SignInLayers {
  Layer session_and_sign_in;
  Layer require_user;
  Layer require_admin;
};

SignInLayers build_sign_in_layers();

// A route layer that passes only requests whose signed-in account holds `permission`.
Layer guard_layer(Permission permission);

}  // namespace tarn::web
