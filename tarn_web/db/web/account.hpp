// The account actions that take a password: sign-in, sign-up and password change. Checking or hashing a
// password costs tens of milliseconds of one core on purpose, and the web worker answers every page's
// template folder and every signed-in visitor's lookup, so none of it runs there: each action asks the
// worker for what it needs, checks or hashes on the password lane of the blocking pool (a few at a time,
// the others wait their turn in order), and asks the worker again to record the outcome. The worker's step
// re-reads the account, so a decision taken against a form that has changed meanwhile is not recorded.
//
// Thread contract: coroutines of the runtime, which hold no runtime thread while a password is checked or
// the worker answers. A password reaches neither a log line nor an error text. `web` is the web worker to
// ask: the process-wide one, or a test's own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "tarn_web/db/web/user_msg.hpp"
#include "tarn_web/db/web/worker.hpp"

namespace tarn::web {

// The live, not banned account of the lower-cased name whose stored form matches `password` (as entered,
// not trimmed), with `visited` set to now; a match against an old reversible form stores the current hash
// in its place. Refusals: "用户不存在"; WrongPassword with the name as entered, after the warn line
// "User `{}` failed to sign in". Success logs "User `{}` signed in" at trace level.
boost::asio::awaitable<UserResult> request_sign_in(std::string username, std::string password,
                                                   Sender<WebMsg> web = web_db());

// In this order: "未开放注册" when the stored site information has sign-up off; the sign-up rules on the
// trimmed name and password; an account of that name whose password matches is signed in and answered,
// one whose password differs refuses with "用户已存在"; otherwise the account is created (the first live one
// as super admin) with the trimmed nickname, or one made from the name. Success logs "User `{}` signed up".
boost::asio::awaitable<UserResult> request_sign_up(std::string username, std::string password, std::string nickname,
                                                   Sender<WebMsg> web = web_db());

// Trims the new password, checks it with the sign-up rules against the account's name and stores its hash;
// answers the updated account. An id without a live account is the no-rows error.
boost::asio::awaitable<UserResult> request_change_password(RecordId id, std::string password,
                                                           Sender<WebMsg> web = web_db());

}  // namespace tarn::web
