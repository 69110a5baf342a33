/*
 * Checks the sign-up rules and nickname making as plain functions, then drives account actions
 * through a real web worker opened on the fixture's database file. These are sign-up, sign-in,
 * password change, role changes, deletion, listing and session lookup. `UserTest` runs each
 * coroutine request to completion on its own two-thread runtime. The fixture's helpers (`exec`,
 * `query_int`, `query_text`, `user<>`) read and write the same rows, so results are checked both
 * in the replies and in the table. Further cases cover parsing the stored user data, upgrading old
 * password forms on sign-in, concurrent sign-ups of one name, and the absence of passwords and
 * hashes from logs, errors and debug forms.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <memory>
#include <mutex>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/web/account.hpp"
#include "tarn_web/db/web/msg.hpp"
#include "tarn_web/db/web/password.hpp"
#include "tarn_web/db/web/tests/web_db_fixture.hpp"
#include "tarn_web/db/web/worker.hpp"
#include "util/log/log.hpp"
#include "util/misc/time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/log_capture.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

using testing::WebDbTest;

// --- the sign-up rules ------------------------------------------------------------------------------------

struct RuleCase {
  std::string name;
  std::string username;
  std::string password;
  std::string refusal;  // empty: accepted
  // Names each case by its `name` in gtest output instead of dumping the strings, which include
  // non-ASCII text.
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

class SignUpRuleTest : public ::testing::TestWithParam<RuleCase> {};

// The rules are checked in order and only the first refusal is answered, so each case expects
// exactly one text, or acceptance when `refusal` is empty.
TEST_P(SignUpRuleTest, AnswersTheFirstFailingRule) {
  const auto& c = GetParam();
  auto valid = validate_sign_up(c.username, c.password);
  if (c.refusal.empty()) {
    EXPECT_TRUE(valid) << valid.error().text();
  } else {
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().text(), c.refusal);
  }
}

// From the cases, the order is this. The trimmed name must be at least 6 bytes and at most 16
// characters, start with an ASCII letter, and hold only letters, digits and underscores. The
// trimmed password must be at least 8 and at most 32 characters, differ from the lower-cased name,
// not be one repeated character, and hold at least two kinds out of letters, digits and others.
// For example, "abc1234\xE0\xA0" counts 8 characters: letters, digits and one other.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignUpRuleTest,
    ::testing::Values(RuleCase{"NameOfFiveBytes", "abcde", "abc12345", "用户名长度至少为 6"},
                      RuleCase{"NameOfSixBytes", "abcdef", "abc12345", ""},
                      RuleCase{"NameTrimmedBeforeCounting", "  abcde \t", "abc12345", "用户名长度至少为 6"},
                      // Two Chinese characters are six bytes: rule 1 passes, rule 3 refuses.
                      RuleCase{"RuleOneCountsBytes", "名字", "abc12345", "用户名必须以英文字母开头"},
                      RuleCase{"NameOfSixteen", "abcdefghijklmnop", "abc12345", ""},
                      RuleCase{"NameOfSeventeen", "abcdefghijklmnopq", "abc12345", "用户名太长了"},
                      // Sixteen characters but more bytes: rule 2 counts characters, rule 4 refuses.
                      RuleCase{"RuleTwoCountsCharacters", "abcdefghijklmno名", "abc12345",
                               "用户名必须为字母、数字和下划线"},
                      RuleCase{"NameStartsWithDigit", "1abcdef", "abc12345", "用户名必须以英文字母开头"},
                      RuleCase{"NameStartsWithUnderscore", "_abcdef", "abc12345", "用户名必须以英文字母开头"},
                      RuleCase{"NameStartsWithNonAsciiLetter", "éabcdef", "abc12345", "用户名必须以英文字母开头"},
                      RuleCase{"NameWithHyphen", "abc-def", "abc12345", "用户名必须为字母、数字和下划线"},
                      RuleCase{"NameWithInnerBlank", "abc def", "abc12345", "用户名必须为字母、数字和下划线"},
                      RuleCase{"NameWithDigitsAndUnderscore", "A_b_1_2", "abc12345", ""},
                      RuleCase{"PasswordOfSeven", "abcdef", "abc1234", "密码长度至少为 8"},
                      RuleCase{"PasswordTrimmedBeforeCounting", "abcdef", " abc1234 ", "密码长度至少为 8"},
                      RuleCase{"PasswordOfEightChineseCharacters", "abcdef", "密码密码密码密1", ""},
                      RuleCase{"PasswordOfThirtyTwo", "abcdef", std::string(31, 'a') + "1", ""},
                      RuleCase{"PasswordOfThirtyThree", "abcdef", std::string(32, 'a') + "1", "密码太长了"},
                      RuleCase{"RuleSixCountsCharacters", "abcdef",
                               "密码密码密码密码密码密码密码密码密码密码密码密码密码密码密码密1", ""},
                      RuleCase{"PasswordEqualsLowerCasedName", "Abc_123x", "abc_123x", "密码不能与用户名相同"},
                      RuleCase{"PasswordWithCapitalsDiffers", "abc_123x", "Abc_123X", ""},
                      RuleCase{"OneRepeatedLetter", "abcdef", "aaaaaaaa", "请设置复杂一点的密码"},
                      RuleCase{"OneRepeatedDigit", "abcdef", "11111111", "请设置复杂一点的密码"},
                      RuleCase{"EightDigits", "abcdef", "12345678", "请使用同时包含字母和数字的密码"},
                      RuleCase{"EightLetters", "abcdef", "abcdefgh", "请使用同时包含字母和数字的密码"},
                      RuleCase{"EightOthers", "abcdef", "!@#$%^&*", "请使用同时包含字母和数字的密码"},
                      RuleCase{"LettersAndUnderscore", "abcdef", "abcdefg_", ""},
                      RuleCase{"DigitsAndOthers", "abcdef", "1234567!", ""},
                      RuleCase{"NonAsciiCountsAsOther", "abcdef", "abcdefg密", ""},
                      // A cut-off sequence is one character that is no letter, digit or white space.
                      RuleCase{"CutOffSequenceInName", "abcdef \xE2\x85", "abc12345", "用户名必须为字母、数字和下划线"},
                      RuleCase{"CutOffSequenceInPassword", "abcdef", "abc1234\xE0\xA0", ""}),
    [](const auto& info) { return info.param.name; });

// A blank nickname falls back to the trimmed, lower-cased name, keeping its first and last letters
// with up to six stars between. For example, "abcdef" has 6 bytes and gives 4 stars,
// "abcdefghijkl" is capped at 6 stars, "ab" gets none, and "a" repeats its only letter.
TEST(MakeNickname, TrimsAGivenNicknameOrMasksTheName) {
  struct Case {
    std::string name, nickname, expected;
  };
  for (const auto& c : std::vector<Case>{{"abcdef", "  Nick  ", "Nick"},
                                         {"abcdef", "   ", "a****f"},
                                         {" ABCDEFGH ", "", "a******h"},
                                         {"abcdefghijkl", "", "a******l"},
                                         {"abcdefg", "", "a*****g"},
                                         {"ab", "", "ab"},
                                         {"a", "", "aa"}}) {
    auto names = make_nickname(c.name, " pass word ", c.nickname);
    EXPECT_EQ(names.nickname, c.expected) << c.name;
    EXPECT_EQ(names.username, std::string(text::to_lower(text::trim(c.name))));
    // The password is trimmed at its ends only: the inner blank of " pass word " stays.
    EXPECT_EQ(names.password, "pass word");
  }
}

// --- accounts on a real database -----------------------------------------------------------------------

// The password actions run as they do in the program: coroutines on a runtime, asking a real web worker on
// the fixture's database file, with the checks and hashes on the password lane.
class UserTest : public WebDbTest {
 public:
  void SetUp() override {
    WebDbTest::SetUp();
    // Never freed, like the program's own handle: a worker whose channel closes shuts its connection down,
    // which must not race the process's exit.
    static auto* kept = new std::vector<Sender<WebMsg>>;
    // `emplace_back` returns the stored sender, which is copied into `web_`. Each test's `SetUp`
    // adds one more sender, so every test's worker stays open until the process ends.
    web_ = kept->emplace_back(lib::open_worker<WebMsg>(web_db_spec, run_web_worker));
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine finishes on `runtime_`, then returns its result.
    return runtime_.block_on(std::move(task));
  }
  UserResult sign_up(std::string name, std::string password, std::string nickname = "") {
    // Passes `web_` so the request goes to this test's worker on the fixture database, not to the
    // process-wide one.
    return run(request_sign_up(name, password, nickname, web_));
  }
  UserResult sign_in(std::string name, std::string password) { return run(request_sign_in(name, password, web_)); }
  UserResult change_password(RecordId id, std::string password) {
    return run(request_change_password(id, password, web_));
  }
  UserCountResult act(std::function<UserMsg(std::vector<std::string>, UserCountReply)> make,
                      std::vector<std::string> names) {
    // `user<>` sends the built message to the worker and waits. The result is the number of rows
    // the action changed.
    return user<UserCountResult>([&](UserCountReply r) { return make(names, std::move(r)); });
  }
  std::optional<User> by_session(const std::string& id) {
    // A request that fails counts as a test failure. An unknown session comes back as `nullopt`,
    // not as an error.
    auto found = user<AppResult<std::optional<User>>>([&](ReplySender<AppResult<std::optional<User>>> r) {
      return UserMsg::GetBySession{.id = id, .reply = std::move(r)};
    });
    EXPECT_TRUE(found) << found.error().debug();
    return found ? *found : std::nullopt;
  }
  std::optional<User> record_sign_in(const RecordId& id, std::string checked) {
    using Recorded = AppResult<std::optional<User>>;
    auto recorded = user<Recorded>([&](ReplySender<Recorded> r) {
      // Sends only the record step of a sign-in: `checked` is the stored form the password was
      // checked against, and no replacement form is given.
      return UserMsg::SignIn{.id = id, .checked = checked, .replacement = std::nullopt, .reply = std::move(r)};
    });
    EXPECT_TRUE(recorded) << recorded.error().debug();
    return recorded ? *recorded : std::nullopt;
  }
  std::string stored_password(const std::string& name) {
    // The name is formatted straight into the SQL, so this suits only the plain names the tests
    // use. Only the live row (`deleted` = 0) is read.
    return query_text(fmt::format(R"(SELECT "password" FROM "user" WHERE "username" = '{}' AND "deleted" = 0)", name));
  }
  // A row as an older version of the site left it, with a reversible password form.
  void insert_old_user(const std::string& name, const std::string& stored) {
    // The row is written directly through `conn()`, not through the worker. It has a fixed time of
    // 1000, the name as its nickname, a fresh session identity, and the old form as its password.
    User old{.id = new_record_id(now_millis()),
             .created = 1000,
             .visited = 1000,
             .username = name,
             .nickname = name,
             .password = stored,
             .data = {.open_id = {.session = {.id = new_record_id_text()}}}};
    ASSERT_TRUE(insert_user(conn(), old));
  }

  // Two threads let concurrent requests in `ConcurrentSignUpsOfOneNameMakeOneAccount` actually
  // interleave.
  Runtime runtime_{2};
  Sender<WebMsg> web_;
};

// Returns a marked text for any other error kind, so a wrong error shows up as a readable mismatch
// rather than a bad access.
std::string refusal_text(const AppError& error) {
  const auto* user = std::get_if<AppError::User>(&error.value);
  if (!user) return "not a user error: " + error.debug();
  return user->error.text();
}

TEST_F(UserTest, FirstLiveAccountIsSuperAdminLaterOnesSubscribers) {
  // The name is trimmed and lower-cased to "first_user", which has 10 letters, so the nickname is
  // capped at six stars. The password is trimmed before hashing.
  auto first = sign_up("  First_User ", " abc12345 ");
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(first->role, Role::SuperAdmin);
  EXPECT_EQ(first->username, "first_user");
  EXPECT_EQ(first->nickname, "f******r");
  EXPECT_EQ(first->modified, 0);
  // A fresh account has `modified` 0 and its visit time equal to its creation time.
  EXPECT_EQ(first->visited, first->created);
  EXPECT_TRUE(first->password.starts_with("$argon2id$"));
  EXPECT_EQ(verify_password("abc12345", stored_password("first_user")), PasswordMatch::Yes);
  EXPECT_EQ(first->auth_hash, compute_auth_hash(*first));

  // The flag is true because the first account is a super admin, and only a request marked as a
  // super admin's changes super admins (see
  // `BanAndSubscriberLeaveSuperAdminsAloneUnlessASuperAdminAsks`).
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Ban{std::move(n), true, std::move(r)}; }, {"first_user"}));
  auto second = sign_up("second", "abc12345", "Two");
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(second->role, Role::Subscriber);  // the banned account is still live
  EXPECT_EQ(second->nickname, "Two");
  // Each account gets its own session identity.
  EXPECT_NE(second->data.open_id.session.id, first->data.open_id.session.id);

  // Once no live account is left, the next one is a super admin again.
  ASSERT_TRUE(act(
      [](auto n, auto r) {
        return UserMsg::Delete{std::move(n), std::move(r)};
      },
      {"first_user", "second"}));
  auto third = sign_up("third_", "abc12345");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->role, Role::SuperAdmin);
}

TEST_F(UserTest, SignUpOfAnExistingNameSignsInOrRefuses) {
  auto created = sign_up("member", "abc12345");
  ASSERT_TRUE(created);
  // Setting `visited` to 1 makes the update by the repeated sign-up visible below.
  exec(R"(UPDATE "user" SET "visited" = 1;)");

  // The same name, differing only in case and blanks, with the right password, signs in. The same
  // id and the old nickname come back, and the new nickname is ignored.
  auto again = sign_up(" MEMBER ", "abc12345", "other nick");
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(again->id, created->id);
  EXPECT_EQ(again->nickname, created->nickname);
  EXPECT_GT(again->visited, 1);
  EXPECT_EQ(query_int(R"(SELECT "visited" FROM "user")"), again->visited);

  // The same name with another password is refused, and no second row appears.
  auto other = sign_up("member", "abc99999");
  ASSERT_FALSE(other);
  EXPECT_EQ(refusal_text(other.error()), "用户已存在");
  EXPECT_EQ(query_int(R"(SELECT COUNT(*) FROM "user")"), 1);
}

TEST_F(UserTest, SignUpIsRefusedWhenSwitchedOffAndBeforeTheRules) {
  auto row = get(SettingCode::SiteInfo).value();
  // The third field of `SettingSiteInfo` switches sign-up off here. The name "x" and password "y"
  // would fail every rule, which proves the switch is checked before the rules.
  row.data = setting_site_info_to_json(SettingSiteInfo{"Tarn", "default", {false}}).value();
  ASSERT_TRUE(setting([&](SettingReply r) { return SettingMsg::Save{.setting = row, .reply = std::move(r)}; }));
  auto refused = sign_up("x", "y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refusal_text(refused.error()), "未开放注册");
}

TEST_F(UserTest, SignUpOfABannedAccountsNameFailsOnTheNameIndex) {
  ASSERT_TRUE(sign_up("member", "abc12345"));
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Ban{std::move(n), true, std::move(r)}; }, {"member"}));
  auto again = sign_up("member", "abc12345");
  ASSERT_FALSE(again);
  // The banned row still holds the name, so the answer is a database error, not a sign-in or the
  // "用户已存在" refusal.
  EXPECT_TRUE(std::holds_alternative<AppError::Database>(again.error().value)) << again.error().debug();
}

TEST_F(UserTest, SignUpAnswersTheRuleRefusal) {
  // "Member00" lower-cases to the password "member00", so the password-equals-name rule refuses
  // it. The count of 0 below shows that no refusal writes a row.
  auto refused = sign_up("Member00", "member00");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refusal_text(refused.error()), "密码不能与用户名相同");
  auto refused_rule = sign_up("member", "12345678");
  ASSERT_FALSE(refused_rule);
  EXPECT_EQ(refusal_text(refused_rule.error()), "请使用同时包含字母和数字的密码");
  EXPECT_EQ(query_int(R"(SELECT COUNT(*) FROM "user")"), 0);
}

TEST_F(UserTest, SignInFindsTheLowerCaseAccountAndRefusesBannedAndWrong) {
  ASSERT_TRUE(sign_up("member", "abc12345"));
  ASSERT_TRUE(sign_up("banned", "abc12345"));
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Ban{std::move(n), true, std::move(r)}; }, {"banned"}));

  // The name is lower-cased before the lookup. A successful sign-in answers an account whose
  // `modified` is nonzero.
  auto in = sign_in("MEMBER", "abc12345");
  ASSERT_TRUE(in) << in.error().debug();
  EXPECT_EQ(in->username, "member");
  EXPECT_GT(in->modified, 0);

  auto banned = sign_in("banned", "abc12345");
  ASSERT_FALSE(banned);
  // A banned account and an unknown name get the same refusal.
  EXPECT_EQ(refusal_text(banned.error()), "用户不存在");
  auto nobody = sign_in("nobody", "abc12345");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(refusal_text(nobody.error()), "用户不存在");

  auto wrong = sign_in("MEMBER", "abc12346");
  ASSERT_FALSE(wrong);
  // The wrong-password refusal quotes the name as typed, here "MEMBER", not the stored lower-case
  // form.
  EXPECT_EQ(refusal_text(wrong.error()), "Wrong Password: MEMBER");
  // Stored passwords are trimmed: an entry with white space at its ends that fails as typed is tried trimmed.
  EXPECT_TRUE(sign_in("member", " abc12345\u3000"));
  // Trimming " abc1234" still leaves only seven characters of the real password, so it fails.
  EXPECT_FALSE(sign_in("member", " abc1234"));
}

// The parameter is an old stored password form of "abc12345", written into the row as is.
class OldFormUpgradeTest : public UserTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(OldFormUpgradeTest, SignInReplacesTheOldFormByTheHash) {
  const std::string stored = GetParam();
  insert_old_user("oldie1", stored);
  // Looks the account up by the session identity read from its JSON data, to compare its auth hash
  // before and after the upgrade.
  auto before = by_session(query_text(R"(SELECT "data"->>'$.open_id.session.id' FROM "user")"));
  ASSERT_TRUE(before);

  auto in = sign_in("oldie1", "abc12345");
  ASSERT_TRUE(in) << in.error().debug();
  std::string now_stored = stored_password("oldie1");
  EXPECT_TRUE(now_stored.starts_with("$argon2id$")) << now_stored;
  // The returned account carries the new stored hash, so the caller does not need to read it
  // again.
  EXPECT_EQ(in->password, now_stored);
  EXPECT_NE(in->auth_hash, before->auth_hash);  // other sessions end once
  auto after = by_session(before->data.open_id.session.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->auth_hash, in->auth_hash);

  // The next sign-in checks the hash and changes nothing more.
  auto again = sign_in("oldie1", "abc12345");
  ASSERT_TRUE(again);
  EXPECT_EQ(stored_password("oldie1"), now_stored);
  EXPECT_EQ(again->auth_hash, in->auth_hash);
}

// Three old forms of "abc12345": one keyed form and two salted forms, one of them with an empty
// salt.
INSTANTIATE_TEST_SUITE_P(Forms, OldFormUpgradeTest,
                         ::testing::Values(old_keyed_form("abc12345", 4321), old_salted_form("abc12345", "salt"),
                                           old_salted_form("abc12345", "")));

TEST_F(UserTest, SignUpActingAsSignInReplacesTheOldForm) {
  insert_old_user("oldie1", old_keyed_form("abc12345", 7));
  // The name exists, so this sign-up acts as a sign-in. The padded password is trimmed, matches
  // the old form, and upgrades it.
  auto in = sign_up("oldie1", " abc12345 ");
  ASSERT_TRUE(in) << in.error().debug();
  EXPECT_TRUE(stored_password("oldie1").starts_with("$argon2id$"));
  EXPECT_EQ(verify_password("abc12345", stored_password("oldie1")), PasswordMatch::Yes);
}

TEST_F(UserTest, WrongPasswordLeavesTheOldFormAlone) {
  std::string stored = old_keyed_form("abc12345", 7);
  insert_old_user("oldie1", stored);
  EXPECT_FALSE(sign_in("oldie1", "abc12346"));
  // A failed check writes nothing: the old form stays byte for byte.
  EXPECT_EQ(stored_password("oldie1"), stored);
}

TEST_F(UserTest, ChangePasswordAltersAuthHashAndChecksTheRules) {
  auto created = sign_up("member", "abc12345");
  ASSERT_TRUE(created);
  auto change = [&](RecordId id, std::string password) { return change_password(id, password); };
  // The new password is stored trimmed, as "new_pass". A change makes a new auth hash, ending
  // other sessions, and the session lookup sees the new hash.
  auto changed = change(created->id, "  new_pass ");
  ASSERT_TRUE(changed) << changed.error().debug();
  EXPECT_NE(changed->auth_hash, created->auth_hash);
  EXPECT_GT(changed->modified, 0);
  EXPECT_EQ(changed->auth_hash, by_session(created->data.open_id.session.id)->auth_hash);
  EXPECT_TRUE(sign_in("member", "new_pass"));
  // The password as it was typed at the change signs in too.
  EXPECT_TRUE(sign_in("member", "  new_pass "));
  // " new_pass x" trims to "new_pass x", which is not the stored password.
  EXPECT_FALSE(sign_in("member", " new_pass x"));
  EXPECT_FALSE(sign_in("member", "abc12345"));

  auto same_as_name = change(created->id, "member");
  ASSERT_FALSE(same_as_name);
  // "member" is only 6 characters, so the length rule refuses it before the same-as-name rule is
  // reached.
  EXPECT_EQ(refusal_text(same_as_name.error()), "密码长度至少为 8");

  auto unknown = change(new_record_id(now_millis()), "abc12345");
  ASSERT_FALSE(unknown);
  const auto* db = std::get_if<AppError::Database>(&unknown.error().value);
  ASSERT_NE(db, nullptr) << unknown.error().debug();
  // An unknown id comes back as a database error with no rows, not as a user refusal.
  EXPECT_TRUE(db->error.is_no_rows());
}

TEST_F(UserTest, RoleChangesBindNamesAndCountEachAccountOnce) {
  // Names that are also column names and SQL words are valid user names, matched as names.
  for (std::string name : {"username", "password", "deleted", "select", "member"})
    ASSERT_TRUE(sign_up(name, "abc12345")) << name;
  auto set_admin = [](auto n, auto r) { return UserMsg::SetAdmin{std::move(n), std::move(r)}; };

  // "username" and "password" are found, the repeated "username" counts once, the two SQL-like
  // strings match no name, and "nobody" does not exist. The result is 2 changed rows, now with
  // role 2.
  auto changed = act(set_admin, {"username", "password", "username", R"(x" OR 1=1 --)", "' OR '1'='1", "nobody"});
  ASSERT_TRUE(changed) << changed.error().debug();
  EXPECT_EQ(*changed, 2u);
  EXPECT_EQ(query_int(R"(SELECT COUNT(*) FROM "user" WHERE "role" = 2)"), 2);
  // "select" was not named, so it keeps role 0.
  EXPECT_EQ(query_int(R"(SELECT "role" FROM "user" WHERE "username" = 'select')"), 0);

  // Names match exactly: a capitalised name is another name.
  EXPECT_EQ(act(set_admin, {"MEMBER"}).value(), 0u);
  EXPECT_EQ(act(set_admin, {}).value(), 0u);

  auto super = act([](auto n, auto r) { return UserMsg::SetSuperAdmin{std::move(n), std::move(r)}; }, {"deleted"});
  EXPECT_EQ(super.value(), 1u);
  // After these, "deleted" has role 1 and "username" has role 0, as checked below.
  auto sub = act([](auto n, auto r) { return UserMsg::SetSubscriber{std::move(n), true, std::move(r)}; }, {"username"});
  EXPECT_EQ(sub.value(), 1u);
  EXPECT_EQ(query_int(R"(SELECT "role" FROM "user" WHERE "username" = 'deleted')"), 1);
  EXPECT_EQ(query_int(R"(SELECT "role" FROM "user" WHERE "username" = 'username')"), 0);
}

TEST_F(UserTest, BanAndSubscriberLeaveSuperAdminsAloneUnlessASuperAdminAsks) {
  for (std::string name : {"chief1", "chief2", "helper", "member"}) ASSERT_TRUE(sign_up(name, "abc12345")) << name;
  // Sets up the roles used by the cases: the chiefs get role 1 (super admin) and "helper" gets
  // role 2.
  exec(R"(UPDATE "user" SET "role" = 1 WHERE "username" IN ('chief1', 'chief2');
          UPDATE "user" SET "role" = 2 WHERE "username" = 'helper';)");
  auto role_of = [&](const std::string& name) {
    return query_int(fmt::format(R"(SELECT "role" FROM "user" WHERE "username" = '{}')", name));
  };
  const std::vector<std::string> everyone{"chief1", "helper", "member"};
  struct Case {
    std::string name;
    std::function<UserMsg(std::vector<std::string>, UserCountReply)> make;
    std::uint64_t changed;
    std::int64_t chief_role;  // chief1's role afterwards
    std::int64_t others_role;
  };
  // The flag says whether a super admin is asking. Without it, chief1 keeps role 1 and only two
  // rows change. With it, all three named rows change.
  std::vector<Case> cases{
      {"BanByAdmin",
       [](auto n, auto r) {
         return UserMsg::Ban{std::move(n), false, std::move(r)};
       },
       2, 1, 4},
      {"SubscriberByAdmin",
       [](auto n, auto r) {
         return UserMsg::SetSubscriber{std::move(n), false, std::move(r)};
       },
       2, 1, 0},
      {"BanBySuperAdmin",
       [](auto n, auto r) {
         return UserMsg::Ban{std::move(n), true, std::move(r)};
       },
       3, 4, 4},
      {"SubscriberBySuperAdmin",
       [](auto n, auto r) {
         return UserMsg::SetSubscriber{std::move(n), true, std::move(r)};
       },
       3, 0, 0},
  };
  for (const auto& c : cases) {
    // Each case starts from chief1 as a super admin and helper as an admin. "member" is not reset,
    // but each case moves it to a role different from the one the previous case left, so it is
    // always among the changed rows.
    exec(R"(UPDATE "user" SET "role" = 1 WHERE "username" = 'chief1';
            UPDATE "user" SET "role" = 2 WHERE "username" = 'helper';)");
    auto changed = act(c.make, everyone);
    ASSERT_TRUE(changed) << c.name << ": " << changed.error().debug();
    EXPECT_EQ(*changed, c.changed) << c.name;
    EXPECT_EQ(role_of("chief1"), c.chief_role) << c.name;
    EXPECT_EQ(role_of("helper"), c.others_role) << c.name;
    EXPECT_EQ(role_of("member"), c.others_role) << c.name;
    EXPECT_EQ(role_of("chief2"), 1) << c.name;  // not named
  }
}

TEST_F(UserTest, DeletedAccountsDisappearAndFreeTheirName) {
  auto a = sign_up("member", "abc12345");
  ASSERT_TRUE(a);
  auto del = [](auto n, auto r) { return UserMsg::Delete{std::move(n), std::move(r)}; };
  // The repeated name counts once. A second delete finds no live row and answers 0.
  EXPECT_EQ(act(del, {"member", "member"}).value(), 1u);
  EXPECT_EQ(act(del, {"member"}).value(), 0u);
  EXPECT_FALSE(by_session(a->data.open_id.session.id));
  auto again = sign_up("member", "abc99999");
  ASSERT_TRUE(again) << again.error().debug();
  // Deletion frees the name: a new sign-up with another password creates a new account with a new
  // id.
  EXPECT_NE(again->id, a->id);
}

TEST_F(UserTest, ListAnswersLiveAccountsOldestFirst) {
  for (std::string name : {"first1", "second", "third1", "fourth"}) {
    ASSERT_TRUE(sign_up(name, "abc12345"));
    // Ids are built from the current millisecond, so the pause keeps the sign-up order as the id
    // order.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // ids order by their millisecond
  }
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Delete{std::move(n), std::move(r)}; }, {"second"}));
  auto request = [&](std::uint64_t offset, std::uint64_t limit) {
    return user<AppResult<std::vector<User>>>([&](ReplySender<AppResult<std::vector<User>>> r) {
      return UserMsg::List{.offset = offset, .limit = limit, .reply = std::move(r)};
    });
  };
  auto list = [&](std::uint64_t offset, std::uint64_t limit) {
    std::vector<std::string> names;
    auto users = request(offset, limit);
    for (const auto& u : users.value()) names.push_back(u.username);
    return names;
  };
  EXPECT_EQ(list(0, 200), (std::vector<std::string>{"first1", "third1", "fourth"}));
  // Offset 1 skips "first1". "second" is deleted, so the next live row is "third1".
  EXPECT_EQ(list(1, 1), (std::vector<std::string>{"third1"}));
  // `largest` is the greatest signed 64-bit value held in an unsigned type, so `largest + 1` is
  // 2^63 with no unsigned overflow.
  constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(list(0, largest).size(), 3u);
  // Above the engine's integers a number is an error, as in every other list, not "no limit".
  for (auto [offset, limit] : {std::pair{std::uint64_t{0}, largest + 1}, {largest + 1, std::uint64_t{10}}}) {
    auto refused = request(offset, limit);
    ASSERT_FALSE(refused) << offset << " " << limit;
    EXPECT_EQ(refused.error().text(), "out of range integral type conversion attempted");
    EXPECT_TRUE(std::holds_alternative<AppError::Database>(refused.error().value)) << refused.error().debug();
  }
}

TEST_F(UserTest, GetBySessionAnswersBannedAccountsAndNoneForUnknown) {
  auto a = sign_up("member", "abc12345");
  ASSERT_TRUE(a);
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Ban{std::move(n), true, std::move(r)}; }, {"member"}));
  auto found = by_session(a->data.open_id.session.id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->role, Role::Banned);
  // Banning does not change the auth hash, and the session lookup still answers the banned
  // account.
  EXPECT_EQ(found->auth_hash, a->auth_hash);
  EXPECT_FALSE(by_session("no such identity"));
}

TEST_F(UserTest, UnreadableRowIsADatabaseError) {
  insert_old_user("member", "x");
  // 40000 is not a value the code reads as a role, so the row cannot be read and the sign-in ends
  // in a database error.
  exec(R"(UPDATE "user" SET "role" = 40000;)");
  auto in = sign_in("member", "x");
  ASSERT_FALSE(in);
  EXPECT_TRUE(std::holds_alternative<AppError::Database>(in.error().value)) << in.error().debug();
}

TEST_F(UserTest, SignInRecordIsRefusedWhenTheAccountChangedSinceTheCheck) {
  auto member = sign_up("member", "abc12345");
  ASSERT_TRUE(member);
  exec(R"(UPDATE "user" SET "visited" = 1;)");
  // A form other than the stored one: the password was changed while the entered one was checked.
  EXPECT_FALSE(record_sign_in(member->id, member->password + "x"));
  EXPECT_EQ(query_int(R"(SELECT "visited" FROM "user")"), 1);

  auto recorded = record_sign_in(member->id, member->password);
  ASSERT_TRUE(recorded);
  EXPECT_GT(recorded->visited, 1);

  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Ban{std::move(n), true, std::move(r)}; }, {"member"}));
  // A banned account's sign-in is not recorded, even when the stored form matches.
  EXPECT_FALSE(record_sign_in(member->id, member->password));
}

TEST_F(UserTest, ConcurrentSignUpsOfOneNameMakeOneAccount) {
  // Whichever gets in first creates the account; the others meet it, as a sign-in or as a refusal.
  std::vector<std::future<UserResult>> same, other;
  for (int i = 0; i < 3; ++i) {
    // `co_spawn` with `use_future` starts each sign-up at once on the runtime's two threads, so
    // the six requests for one name race at the worker.
    same.push_back(boost::asio::co_spawn(runtime_.executor(), request_sign_up("member", "abc12345", "", web_),
                                         boost::asio::use_future));
    other.push_back(boost::asio::co_spawn(runtime_.executor(), request_sign_up("member", "xyz98765", "", web_),
                                          boost::asio::use_future));
  }
  std::vector<UserResult> results;
  for (auto& f : same) results.push_back(f.get());
  for (auto& f : other) results.push_back(f.get());
  EXPECT_EQ(query_int(R"(SELECT COUNT(*) FROM "user")"), 1);
  std::string winner = query_text(R"(SELECT "password" FROM "user")");
  // Reads which password won from the one stored row. The first three results used "abc12345".
  bool first_password = verify_password("abc12345", winner) == PasswordMatch::Yes;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The requests whose password matches the winner must succeed, as the creation or as a
    // sign-in. The others must get the "用户已存在" refusal.
    bool same_password = (i < 3) == first_password;
    if (same_password) {
      ASSERT_TRUE(results[i]) << i << ": " << results[i].error().debug();
      EXPECT_EQ(results[i]->username, "member");
    } else {
      ASSERT_FALSE(results[i]) << i;
      EXPECT_EQ(refusal_text(results[i].error()), "用户已存在");
    }
  }
}

TEST(UserData, MissingKeysGetAFreshIdentityRepeatedKeysFail) {
  auto full = user_data_from_sql(R"({"open_id":{"session":{"id":"abc"}},"other":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->open_id.session.id, "abc");
  // Writing the data back keeps only the known keys: "other" is dropped.
  EXPECT_EQ(user_data_to_json(*full), R"({"open_id":{"session":{"id":"abc"}}})");
  for (std::string text : {"{}", R"({"open_id":{}})", R"({"open_id":{"session":{}}})"}) {
    auto a = user_data_from_sql(text), b = user_data_from_sql(text);
    ASSERT_TRUE(a && b) << text;
    // Each missing level gets a new identity of 36 characters, and two parses of the same text
    // never share one.
    EXPECT_EQ(a->open_id.session.id.size(), 36u) << text;
    EXPECT_NE(a->open_id.session.id, b->open_id.session.id) << text;
  }
  // A key repeated inside one object makes the parse fail, not keep the first or the last value.
  auto repeated = user_data_from_sql(R"({"open_id":{"session":{"id":"a","id":"b"}}})");
  ASSERT_FALSE(repeated);
  auto wrong = user_data_from_sql(R"({"open_id":5})");
  ASSERT_FALSE(wrong);
  // A value of the wrong type fails with a message naming the struct it should have filled.
  EXPECT_NE(wrong.error().message.find("struct OpenId"), std::string::npos) << wrong.error().message;
}

TEST_F(UserTest, LogLinesQuoteAtMostTwoHundredBytesOfEachName) {
  tarn::testing::LogCapture log("trace");
  std::string long_name(300, 'n');
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Delete{std::move(n), std::move(r)}; }, {long_name, "x"}));
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::SetAdmin{std::move(n), std::move(r)}; }, {long_name}));
  // Each name is cut to 200 bytes followed by "…", while short names like "x" appear whole.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Delete users [" + std::string(200, 'n') + "…, x]",
                                "Set role of users [" + std::string(200, 'n') + "…] to `Admin`",
                            }));
}

// --- no password anywhere ---------------------------------------------------------------------------------

TEST_F(UserTest, NoPasswordInLogLinesErrorsOrDiagnosticForms) {
  auto lines = std::make_shared<std::vector<std::string>>();
  auto guard = std::make_shared<std::mutex>();
  // Collects the messages of every level through a custom sink. The mutex guards the vector
  // because worker and runtime threads log while the test adds to it.
  log::install(log::Filter("trace"), log::Console(false), [lines, guard](const log::Record& r, const log::Console&) {
    std::lock_guard lock(*guard);
    lines->emplace_back(r.message);
  });
  const std::string secret = "Secret_pw_1", other = "Other_pw_22";
  std::vector<std::string> texts;
  // Keeps both the user-facing text and the debug form of every failed result, so none of them can
  // leak the passwords.
  auto keep = [&](const auto& result) {
    if (!result) {
      texts.push_back(result.error().text());
      texts.push_back(result.error().debug());
    }
  };
  auto created = sign_up("member", secret);
  ASSERT_TRUE(created);
  keep(sign_up("member", other));
  keep(sign_in("member", other));
  keep(sign_in("member", secret));
  // The password with a trailing control character is accepted for the new name "member2", so its
  // logs and forms are checked too.
  keep(sign_up("member2", secret + "\x01"));
  texts.push_back(created->debug());
  auto changed = change_password(created->id, other);
  ASSERT_TRUE(changed);
  texts.push_back(changed->debug());
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Ban{std::move(n), true, std::move(r)}; }, {"member"}));
  // The empty delete leaves no log line, as the expected list shows.
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Delete{std::move(n), std::move(r)}; }, {}));
  ASSERT_TRUE(act([](auto n, auto r) { return UserMsg::Delete{std::move(n), std::move(r)}; }, {"member2", "x"}));

  // Requests that carry a stored form, as an unsent request would show them in an error.
  auto [sender, receiver] = make_reply<AppResult<std::optional<User>>>();
  WebMsg unsent = WebMsg::User{UserMsg::SignIn{
      .id = created->id, .checked = created->password, .replacement = changed->password, .reply = std::move(sender)}};
  texts.push_back(unsent.debug());
  auto [s2, r2] = make_reply<UserResult>();
  texts.push_back(UserMsg(UserMsg::SignUp{"member", created->password, "nick", std::move(s2)}).debug());
  auto [s3, r3] = make_reply<UserResult>();
  texts.push_back(UserMsg(UserMsg::ChangePassword{created->id, changed->password, std::move(s3)}).debug());
  texts.push_back(AppError(AppError::SendWeb{std::make_shared<WebMsg>(std::move(unsent))}).debug());
  // Turns logging off again after the actions, so later tests do not write into `lines`.
  log::install(log::Filter("off"), log::Console(false));

  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "User `member` signed up",
                        "User `member` failed to sign in",  // the sign-up with another password
                        "User `member` failed to sign in", "User `member` signed in", "User `member2` signed up",
                        "User `member` changed password", "Set role of users [member] to `Banned`",
                        "Delete users [member2, x]",  // the empty list logged nothing
                    }));
  std::string hash_hex;
  // The auth hash as lower-case hex, so neither its bytes nor its hex form may appear in any kept
  // text.
  for (auto byte : changed->auth_hash) hash_hex += fmt::format("{:02x}", byte);
  for (const auto* group : {lines.get(), &texts}) {
    for (const auto& text : *group) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
      EXPECT_EQ(text.find(other), std::string::npos) << text;
      EXPECT_EQ(text.find("$argon2id$"), std::string::npos) << text;
      EXPECT_EQ(text.find(hash_hex), std::string::npos) << text;
    }
  }
  // `texts.size() - 4` is the debug form of the unsent `SignIn` request. It must still name its
  // kind while hiding the stored forms it carries.
  EXPECT_NE(texts.at(texts.size() - 4).find("SignIn"), std::string::npos) << texts.at(texts.size() - 4);
  // The rows hold the hash alone.
  auto rows =
      query_text(R"(SELECT group_concat("password" || "nickname" || "username" || ("data"->>'$'), '|') FROM "user")");
  EXPECT_EQ(rows.find(secret), std::string::npos) << rows;
  EXPECT_EQ(rows.find(other), std::string::npos) << rows;
}

}  // namespace
}  // namespace tarn::web
