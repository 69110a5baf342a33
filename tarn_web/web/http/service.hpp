// What answers the requests of every connection: the site's router (router.hpp). Built before the server
// starts, then immutable and shared by every connection task, which call `dispatch` concurrently. It answers
// its failures as responses; an exception that escapes it is a fault, which the connection answers with an
// empty 500.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "tarn_web/web/http/request.hpp"
#include "tarn_web/web/http/response.hpp"

namespace tarn::web {

class Service {
 public:
  virtual ~Service() = default;
  virtual boost::asio::awaitable<Response> dispatch(Request& request) const = 0;
};

}  // namespace tarn::web
