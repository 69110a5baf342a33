/*
 * Tests password hashing and checking. `hash_password` must give Argon2id hashes that differ on
 * each call yet all verify, and `verify_password` must answer `Yes`, `No` or `OldForm` as expected
 * for fixed stored texts of older forms. Those texts include malformed variants, an empty text and
 * plain text, all of which must give `No`.
 */
#include "tarn_web/db/web/password.hpp"

#include <gtest/gtest.h>

namespace tarn::web {
namespace {

TEST(Password, HashIsArgon2idWithAFreshSaltAndVerifies) {
  // Hashing the same password twice must give different texts, showing a fresh salt each time.
  auto first = hash_password("abc12345");
  auto second = hash_password("abc12345");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with("$argon2id$")) << *first;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(verify_password("abc12345", *first), PasswordMatch::Yes);
  EXPECT_EQ(verify_password("abc12345", *second), PasswordMatch::Yes);
  EXPECT_EQ(verify_password("abc12346", *first), PasswordMatch::No);
  EXPECT_EQ(verify_password("", *first), PasswordMatch::No);
  // Dropping the last two characters of a valid hash must give `No`, not a match or a crash.
  EXPECT_EQ(verify_password("abc12345", first->substr(0, first->size() - 2)), PasswordMatch::No);
}

// One row of the table below; `name` becomes the test name through the naming lambda and is what
// `PrintTo` shows.
struct OldFormCase {
  std::string name;
  std::string password;
  std::string stored;
  PasswordMatch expected;
  // Printing only the name keeps the stored texts out of failure output.
  friend void PrintTo(const OldFormCase& c, std::ostream* os) { *os << c.name; }
};

class OldFormTest : public ::testing::TestWithParam<OldFormCase> {};

TEST_P(OldFormTest, Verifies) {
  const auto& c = GetParam();
  // Every case runs this one check; `expected` tells apart `OldForm`, `Yes` and `No`.
  EXPECT_EQ(verify_password(c.password, c.stored), c.expected);
}

// The stored texts were computed independently of this code, from the written description of the forms.
INSTANTIATE_TEST_SUITE_P(
    Cases, OldFormTest,
    ::testing::Values(
        OldFormCase{"KeyedEvenLength", "abc", "Rnx,s,8,7|kdMaQ", PasswordMatch::OldForm},
        OldFormCase{"KeyedOddLengthPaddedWithASpace", "abc", "Rnx,s,8,12|{C]Tb##6=P", PasswordMatch::OldForm},
        OldFormCase{"KeyedLargestKey", "pass_word1", "Rnx,s,8,65535|1DjW5{u}!5=v#?g+=E)Z", PasswordMatch::OldForm},
        OldFormCase{"KeyedZeroKeyNonAscii", "密码abc123", "Rnx,s,8,0|}.LN1iK%A:}wt!h##3c)", PasswordMatch::OldForm},
        OldFormCase{"KeyedWrongPassword", "abd", "Rnx,s,8,7|kdMaQ", PasswordMatch::No},
        OldFormCase{"KeyWithPlusNeverMatches", "abc", "Rnx,s,8,+7|kdMaQ", PasswordMatch::No},
        OldFormCase{"KeyWithLeadingZeroNeverMatches", "abc", "Rnx,s,8,07|kdMaQ", PasswordMatch::No},
        OldFormCase{"KeyPastSixteenBits", "abc", "Rnx,s,8,65543|kdMaQ", PasswordMatch::No},
        OldFormCase{"KeyNotANumber", "abc", "Rnx,s,8,7a|kdMaQ", PasswordMatch::No},
        OldFormCase{"KeyedTrailingText", "abc", "Rnx,s,8,7|kdMaQx", PasswordMatch::No},
        OldFormCase{"SaltedWithSalt", "abc12345", "Rn,s,8,salt|q}0LeB2*^R^AcU*", PasswordMatch::OldForm},
        OldFormCase{"SaltedEmptySalt", "abc12345", "Rn,s,8,|q}0LeB2*^R", PasswordMatch::OldForm},
        OldFormCase{"SaltedPartialLastGroup", "x", "Rn,s,8,ab|#o7Fl", PasswordMatch::OldForm},
        OldFormCase{"SaltedNonAscii", "密码", "Rn,s,8,盐|E!<[M3rW0G###0o", PasswordMatch::OldForm},
        OldFormCase{"SaltedWrongPassword", "abc12346", "Rn,s,8,salt|q}0LeB2*^R^AcU*", PasswordMatch::No},
        OldFormCase{"SaltedOtherPrefix", "abc12345", "Rn,t,8,salt|q}0LeB2*^R^AcU*", PasswordMatch::No},
        OldFormCase{"EmptyStoredTextMatchesNothing", "", "", PasswordMatch::No},
        OldFormCase{"EmptyStoredTextMatchesNoPassword", "abc12345", "", PasswordMatch::No},
        OldFormCase{"PlainTextIsNoForm", "abc12345", "abc12345", PasswordMatch::No},
        OldFormCase{"OtherTag", "abc", "Rx,s,8,7|kdMaQ", PasswordMatch::No},
        OldFormCase{"DollarButNotAHash", "abc", "$abc", PasswordMatch::No}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarn::web
