// The log page's request: List or Search on the log database, awaited without holding a runtime thread.
// Call it in a statement of its own and co_await the result afterwards: g++ 12 may mishandle the message
// argument as a temporary inside a co_await expression.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "tarn_web/db/log/msg.hpp"

namespace tarn::web {

// `msg` is a LogMsg::List or LogMsg::Search holding the sending end of `reply`. Answers the worker's reply,
// AppError::SendLog (holding the request) when it cannot be sent, or AppError::RecvOneshot when the reply
// channel closes unanswered.
boost::asio::awaitable<LogRowsReply> request_log_rows(LogMsg msg, ReplyReceiver<LogRowsReply> reply);
// The same for the List or Search that `build` makes around a fresh reply sender; `build` runs before this
// returns.
template <class Build>
boost::asio::awaitable<LogRowsReply> request_log_rows(Build build) {
  auto channel = make_reply<LogRowsReply>();
  return request_log_rows(build(std::move(channel.first)), std::move(channel.second));
}

}  // namespace tarn::web
