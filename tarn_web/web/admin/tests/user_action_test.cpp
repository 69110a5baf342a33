/*
 * Checks how user_action_request turns an action name and the caller's role into a web worker
 * message. The described helper reduces the optional message to a short string: its kind, and for
 * the two kinds that carry a flag, whether that flag is set. The table covers each action for a
 * super admin and for an admin, a role value of 3, and names that differ only in case or wording.
 */
#include "tarn_web/web/admin/user.hpp"

#include <gtest/gtest.h>

namespace tarn::web {
namespace {

// What a request asks of the worker: its kind and, for the two open to every admin, whether a super admin
// asks. "-" for no request.
std::string described(const std::optional<UserMsg>& msg) {
  // An empty optional means the request was refused for this caller or action, and it prints as
  // "-" in the expected column.
  if (!msg) return "-";
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        // Ban and SetSubscriber carry by_super_admin, so the expected text differs by caller; the
        // other three kinds carry no such flag.
        if constexpr (std::is_same_v<T, UserMsg::Ban>) return r.by_super_admin ? "Ban by super" : "Ban";
        if constexpr (std::is_same_v<T, UserMsg::SetSubscriber>)
          return r.by_super_admin ? "SetSubscriber by super" : "SetSubscriber";
        if constexpr (std::is_same_v<T, UserMsg::SetAdmin>) return "SetAdmin";
        if constexpr (std::is_same_v<T, UserMsg::SetSuperAdmin>) return "SetSuperAdmin";
        if constexpr (std::is_same_v<T, UserMsg::Delete>) return "Delete";
        // Reached only for a variant alternative that none of the branches above name, so a new
        // kind shows up as "other" rather than failing to compile.
        return "other";
      },
      msg->value);
}

// Only one of the reply pair's two ends is used here, so no worker runs and the test inspects only
// the message that was built.
TEST(UserActionRequest, OnlyASuperAdminPromotesDeletesOrTouchesSuperAdmins) {
  struct Case {
    std::string action;
    Role caller;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{{"ban", Role::SuperAdmin, "Ban by super"},
                                         {"ban", Role::Admin, "Ban"},
                                         {"subscriber", Role::SuperAdmin, "SetSubscriber by super"},
                                         {"subscriber", Role::Admin, "SetSubscriber"},
                                         {"admin", Role::SuperAdmin, "SetAdmin"},
                                         {"admin", Role::Admin, "-"},
                                         {"super_admin", Role::SuperAdmin, "SetSuperAdmin"},
                                         {"super_admin", Role::Admin, "-"},
                                         {"delete", Role::SuperAdmin, "Delete"},
                                         {"delete", Role::Admin, "-"},
                                         // A role holding the bit of a super admin among others is none.
                                         {"delete", static_cast<Role>(3), "-"},
                                         {"ban", static_cast<Role>(3), "Ban"},
                                         {"", Role::SuperAdmin, "-"},
                                         {"Ban", Role::SuperAdmin, "-"},
                                         {"banned", Role::SuperAdmin, "-"}}) {
    // make_reply gives a pair whose first member is moved into the message; the second, which
    // would be awaited, is left unused.
    auto reply = make_reply<UserCountResult>();
    // The names {"a", "b"} are fixed because the mapping does not depend on them; c.caller decides
    // whether the gated actions are allowed.
    auto msg = user_action_request(c.action, c.caller, {"a", "b"}, std::move(reply.first));
    EXPECT_EQ(described(msg), c.expected) << c.action << " by role " << static_cast<int>(c.caller);
  }
}

}  // namespace
}  // namespace tarn::web
