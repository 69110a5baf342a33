// The seam between the route table and the sessions: the layer that gives a request its session (cookie
// "id") and its signed-in user, and the two guards. `build_router` calls `build_sign_in_layers` once, first
// (it may create the session store and start the expired-session task: the runtime is running), and then
// adds the layers in this order:
//   1. `require_admin` as a route layer right after the admin routes are nested at "/admin/";
//   2. `require_user` as a route layer right after the account routes are nested at "/my/", so it wraps the
//      /my/ routes and, outside `require_admin`, every /admin/ route;
//   3. `session_and_sign_in` as a layer after the fallback is set: it wraps every route and the fallback, and
//      per request runs the session layer, then the sign-in layer, which sets the request's `UserSession`,
//      before the guards and the handler;
//   4. the static files are mounted afterwards and pass none of them.
// A 405 is answered by the router before any layer.
//
// The guards refuse with 307 to "/auth/?next=<request URI>" (guard.hpp).
//
// The session layer (session.hpp) opens the session of the cookie "id" and, after the handler, sets the
// response's cookie; the sign-in layer (user_session.hpp) between them loads the session's account, and
// answers an empty 500 itself when that lookup fails.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "tarn_web/web/router.hpp"
#include "tarn_web/web/sess_store.hpp"
#include "tarn_web/web/user_session.hpp"
#include "util/runtime/cancel.hpp"

namespace tarn::web {

struct SignInLayers {
  Layer session_and_sign_in;
  Layer require_user;
  Layer require_admin;
};

// Creates the session store and spawns on `executor` the task that deletes its expired sessions every 600
// seconds, until `token` fires.
SignInLayers build_sign_in_layers(boost::asio::any_io_executor executor, CancellationToken token);

// The session and sign-in layers over `store`.
Layer session_layer(SessStore store);

// A route layer that passes only requests whose signed-in account holds `permission`.
Layer guard_layer(Permission permission);

}  // namespace tarn::web
