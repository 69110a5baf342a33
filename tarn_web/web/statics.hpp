// The static files under "/statics": the folder "statics" inside the site's current template folder, worked
// out anew for every request (a change of the template setting moves the files at the next request).
//
// Standard static-file behaviour: GET and HEAD only (otherwise 405 with "Allow: GET,HEAD"); the path
// percent-decoded, and a "." or ".." component, or a path that leaves the folder through a symbolic link
// (measured against the folder's canonical path), answered 404; a directory served by its "index.html", and
// asked for without a trailing "/" redirected (307) to the same path with it; the content type from the file
// name's extension; Last-Modified, single byte ranges (206, 416) and the conditional fields in the standard
// order (412, 304; no entity tags); anything missing answered 404 with an empty body.
// The file is sent from disk in pieces by the connection, never read whole.
//
// Runs on the request's task; it awaits the web worker for the template folder.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"

namespace tarn::web {

// The service mounted at "/statics": it reads the path below the mount from `Request::mount_path`.
boost::asio::awaitable<Response> serve_statics(Request& request);

// The content type sent for a file name ("application/octet-stream" when the extension is unknown).
std::string_view content_type_for(std::string_view file_name);

}  // namespace tarn::web
