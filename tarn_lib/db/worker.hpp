// The database worker: one thread per database file owns its connection and answers request messages one
// at a time, in the order received. Everyone else holds a `DatabaseHandle`, a process-wide sending end of the
// worker's channel (opened at start by the program, on first use elsewhere), and reaches the database only
// by sending requests on it.
//
// A request that wants an answer carries a ReplySender; blocking callers wait on the reply, coroutines
// await it without holding a runtime thread (`round_trip` and `async_round_trip`). The worker thread never
// runs coroutine code, and no exception leaves it: a handler that throws fails only its own request, which
// the worker answers with the error, so its requester learns why instead of finding its reply closed; then
// it goes on with the next request. The loop keeps a second end of the request's reply while the handler
// runs (`failure_answer`), so this holds whatever the handler did with its own end: kept it, handed it to a
// helper, or dropped it.
#pragma once

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include "tarn_lib/db/open.hpp"
#include "util/misc/fatal.hpp"
#include "util/runtime/channel.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::lib {

// Reports a request handler that threw on the error console; the worker goes on with the next request.
void report_worker_exception(std::string_view database, const std::exception_ptr& error);

// The error a request whose handler threw is answered with: "The <file> request failed: <exception text>".
LibError worker_exception_error(std::string_view database, const std::exception_ptr& error);

// The failed answer of a reply that holds a result: its error, made from `error` (AppError wraps a LibError).
// Other replies that can fail say so with an overload of their own beside their type (page_writes.hpp).
template <class T, std::constructible_from<LibError> E>
std::expected<T, E> failed_answer(std::type_identity<std::expected<T, E>>, const LibError& error) {
  return std::unexpected(E(error));
}

// What answers a request whose handler threw, with the error it is given; empty when nobody is to be told.
using FailureAnswer = std::move_only_function<void(const LibError&)>;

// A second end of `reply` that sends the failed answer of its type. A type without a failed answer gets none:
// its reply closes unanswered, which its requester reports.
template <class T>
FailureAnswer failure_answer_of(const ReplySender<T>& reply) {
  if constexpr (requires(const LibError& error) { failed_answer(std::type_identity<T>{}, error); }) {
    return [end = reply.another_end()](const LibError& error) mutable {
      end.send(failed_answer(std::type_identity<T>{}, error));
    };
  } else {
    return {};
  }
}

// The failure answer of the reply that `request` holds before its handler runs: its own `reply`, the reply
// of the request it carries (`msg`, as WebMsg::User does), or that of the request a message holds (`value`).
// A request without a reply has nobody to tell.
template <class Request>
FailureAnswer failure_answer(const Request& request) {
  if constexpr (requires { request.value.index(); }) {
    return std::visit([](const auto& inner) { return failure_answer(inner); }, request.value);
  } else if constexpr (requires { request.msg.value; }) {
    return failure_answer(request.msg);
  } else if constexpr (requires { request.reply; }) {
    return failure_answer_of(request.reply);
  } else {
    return {};
  }
}

template <class Msg>
using WorkerBody = void (*)(sql::Connection&, Msg&&);

// Opens, keys and readies the database, as one opening (which waits for another program holding the file),
// then starts its detached worker thread; the error of the step that failed (a key of the wrong form, a file
// that cannot be opened, a wrong key for an existing file, a file held past the opening's bound), and then
// no worker runs. `on_channel`, when given, runs on a short-lived thread of its own with a second sending
// end as soon as the channel exists, before the tables are ready (the logger is installed this way, so that
// records made while the log database opens wait in the channel).
// `body` is a function or an object called like one; an object is moved into the worker thread and keeps
// what it holds from request to request.
template <class Msg, class Body = WorkerBody<Msg>>
LibResult<Sender<Msg>> start_worker(const DatabaseSpec& spec, Body body,
                                    std::function<void(Sender<Msg>)> on_channel = {}) {
  OpeningWait wait(spec.file_name);
  auto conn = open_keyed(spec, wait);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto [sender, receiver] = make_channel<Msg>();
  if (on_channel) start_detached_thread("logger-installing", [on_channel, second = sender] { on_channel(second); });
  if (auto ready = ensure_tables(*conn, spec, wait); !ready) return std::unexpected(std::move(ready.error()));
  start_detached_thread("worker", [conn = std::move(*conn), receiver = std::move(receiver), body = std::move(body),
                                   name = spec.file_name]() mutable {
    while (auto msg = receiver.recv()) {
      FailureAnswer answer_failure;
      try {
        answer_failure = failure_answer(*msg);
        body(conn, std::move(*msg));
      } catch (...) {
        const std::exception_ptr thrown = std::current_exception();
        report_worker_exception(name, thrown);
        try {
          if (answer_failure) answer_failure(worker_exception_error(name, thrown));
        } catch (...) {
          // Out of memory even for the error: the reply closes unanswered, which its requester reports.
        }
      }
    }
  });
  return sender;
}

// `start_worker` where a failure ends the process with a fatal report: for tests and tools.
template <class Msg, class Body = WorkerBody<Msg>>
Sender<Msg> open_worker(const DatabaseSpec& spec, Body body, std::function<void(Sender<Msg>)> on_channel = {}) {
  auto sender = start_worker<Msg>(spec, std::move(body), std::move(on_channel));
  if (!sender) fatal(sender.error().debug());
  return std::move(*sender);
}

// A process-wide handle: the opener runs once, at the first `open` or `get`, whichever thread calls it;
// concurrent first callers wait for it. The handle keeps a sending end for ever, so its worker never sees the
// channel close.
template <class Msg>
class DatabaseHandle {
 public:
  explicit DatabaseHandle(std::function<LibResult<Sender<Msg>>()> opener) : opener_(std::move(opener)) {}
  // The outcome of the one opening, the same at every call. The program calls it at start, so that a
  // database that cannot be opened is refused before anything listens.
  LibResult<void> open() const {
    const LibResult<Sender<Msg>>& opened = opening();
    if (!opened) return std::unexpected(opened.error());
    return {};
  }
  // The sending end; a database that cannot be opened ends the process with a fatal report.
  const Sender<Msg>& get() const {
    const LibResult<Sender<Msg>>& opened = opening();
    if (!opened) fatal(opened.error().debug());
    return *opened;
  }

 private:
  const LibResult<Sender<Msg>>& opening() const {
    // Never freed: were the sending end destroyed with the static handle at exit, the worker would wake and
    // close its connection while the process (and the crypto library under the engine) is being torn down.
    std::call_once(once_, [this] { opened_ = new LibResult<Sender<Msg>>(opener_()); });
    return *opened_;
  }

  std::function<LibResult<Sender<Msg>>()> opener_;
  mutable std::once_flag once_;
  mutable LibResult<Sender<Msg>>* opened_ = nullptr;
};

// Sends `msg`, which carries the sending end of `receiver`'s reply, and blocks for the reply. When the request
// cannot be sent, `send_failed` turns it into the caller's error; when the reply channel closes unanswered,
// `closed` makes the error.
template <class Reply, class Msg, class SendFailed, class Closed>
Reply send_and_wait(const Sender<Msg>& to, Msg msg, ReplyReceiver<Reply> receiver, SendFailed send_failed,
                    Closed closed) {
  if (auto sent = to.send(std::move(msg)); !sent) return send_failed(std::move(sent.error()));
  if (auto reply = receiver.wait()) return std::move(*reply);
  return closed();
}

// The same, with the request that `build` makes around a fresh reply sender.
template <class Reply, class Msg, class Build, class SendFailed, class Closed>
Reply round_trip(const Sender<Msg>& to, Build build, SendFailed send_failed, Closed closed) {
  auto [reply_sender, reply_receiver] = make_reply<Reply>();
  return send_and_wait<Reply>(to, Msg(build(std::move(reply_sender))), std::move(reply_receiver),
                              std::move(send_failed), std::move(closed));
}

// `send_and_wait` for a coroutine: it awaits the reply without blocking its runtime thread. The handle is
// copied into the frame, so the caller's may go away while the reply is awaited.
template <class Reply, class Msg, class SendFailed, class Closed>
boost::asio::awaitable<Reply> async_send_and_wait(Sender<Msg> to, Msg msg, ReplyReceiver<Reply> receiver,
                                                  SendFailed send_failed, Closed closed) {
  if (auto sent = to.send(std::move(msg)); !sent) co_return send_failed(std::move(sent.error()));
  if (auto reply = co_await receiver.async_wait()) co_return std::move(*reply);
  co_return closed();
}

// `round_trip` for a coroutine.
template <class Reply, class Msg, class Build, class SendFailed, class Closed>
boost::asio::awaitable<Reply> async_round_trip(const Sender<Msg>& to, Build build, SendFailed send_failed,
                                               Closed closed) {
  // No structured binding here: g++ 12 destroys its hidden object too early inside a coroutine.
  auto channel = make_reply<Reply>();
  auto pending = async_send_and_wait<Reply>(to, Msg(build(std::move(channel.first))), std::move(channel.second),
                                            std::move(send_failed), std::move(closed));
  co_return co_await std::move(pending);
}

}  // namespace tarn::lib
