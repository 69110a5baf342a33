/*
 * Tests the URL-encoded text layer and the typed decoders built on it. parse_urlencoded turns raw
 * text into ordered name/value pairs, and decode_query and decode_form turn that text into the
 * record types from records.hpp or an error text. The outcome helper reduces each result to "ok"
 * or that exact error text, so failure messages are compared word for word. Queries and forms
 * differ in places: a repeated single field is a "duplicate field" in a query but an "unsupported
 * value" in a form, and an empty optional text is kept in a query but becomes none in a form.
 */
#include "tarn_web/web/decode.hpp"

#include <gtest/gtest.h>

#include "tarn_web/web/records.hpp"

namespace tarn::web {
namespace {

// Returns "ok" on success; otherwise the error itself, which must convert to std::string.
template <class Record, class Decode>
std::string outcome(Decode decode, std::string_view text) {
  auto decoded = decode(text);
  return decoded ? std::string("ok") : decoded.error();
}

TEST(ParseUrlencoded, SplitsAndDecodesLikeABrowserForm) {
  // Empty segments from "&&" or a trailing "&" are dropped, a name without "=" gets an empty
  // value, and only the first "=" splits. "+" becomes a space and names are decoded too. Bad
  // escapes stay literal, and decoded bytes that are not valid UTF-8 become U+FFFD: a cut-off
  // sequence gives one, a surrogate three.
  const std::vector<std::pair<std::string, FormPairs>> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"flag", {{"flag", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=v", {{"", "v"}}},
      {"k=a+b%20c", {{"k", "a b c"}}},
      {"k=%2B%26%3D", {{"k", "+&="}}},
      {"k=%E4%B8%AD", {{"k", "中"}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},
      {"k=%FF", {{"k", "\uFFFD"}}},
      {"k=%E4%B8", {{"k", "\uFFFD"}}},
      {"k=%E4%B8x", {{"k", "\uFFFDx"}}},
      {"k=%ED%A0%80", {{"k", "\uFFFD\uFFFD\uFFFD"}}},  // a surrogate is three ill-formed bytes
      {"%6B%65%79=1", {{"key", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_urlencoded(c.first), c.second) << c.first;
}

TEST(DecodeQuery, TextsOfEveryFailure) {
  // Unknown names are ignored even when repeated, but a repeated known field fails. Integers take
  // only digits: a sign, a space or a dot fails, and "+" alone is a decoded space.
  // 18446744073709551615 fits, one more overflows, and overflow is reported before a later bad
  // character.
  const std::vector<std::pair<std::string, std::string>> kw_cases = {
      {"", "ok"},
      {"x=1", "ok"},
      {"o=5&l=10&kw=a", "ok"},
      {"o=5&o=6", "duplicate field `o`"},
      {"o=", "o: cannot parse integer from empty string"},
      {"o=-1", "o: invalid digit found in string"},
      {"o=+", "o: invalid digit found in string"},
      {"o= 1", "o: invalid digit found in string"},
      {"o=1.5", "o: invalid digit found in string"},
      {"o=18446744073709551615", "ok"},
      {"o=18446744073709551616", "o: number too large to fit in target type"},
      {"o=99999999999999999999x", "o: number too large to fit in target type"},
      {"l=abc&o=", "l: invalid digit found in string"},
      {"x=1&x=2", "ok"},
  };
  for (const auto& c : kw_cases)
    EXPECT_EQ(outcome<KwPageQuery>(decode_query<KwPageQuery>, c.first), c.second) << c.first;

  // A missing required field is named in the error, one at a time.
  EXPECT_EQ(outcome<IdQuery>(decode_query<IdQuery>, ""), "missing field `id`");
  EXPECT_EQ(outcome<PlayQuery>(decode_query<PlayQuery>, "id=abc&ch=x"), "missing field `ep`");
  EXPECT_EQ(outcome<PlayQuery>(decode_query<PlayQuery>, "ep=1"), "missing field `id`");
  EXPECT_EQ(outcome<PlayQuery>(decode_query<PlayQuery>, "id=a&ch=x&ep=-1"), "ep: invalid digit found in string");
  // A boolean takes only lowercase "true" or "false".
  EXPECT_EQ(outcome<UserListQuery>(decode_query<UserListQuery>, "sign_up_enabled=yes"),
            "sign_up_enabled: provided string was not `true` or `false`");
  EXPECT_EQ(outcome<UserListQuery>(decode_query<UserListQuery>, "sign_up_enabled=True"),
            "sign_up_enabled: provided string was not `true` or `false`");
  // A failure is reported where the walk meets it: a bad value before a later duplicate.
  EXPECT_EQ(outcome<KwPageQuery>(decode_query<KwPageQuery>, "l=x&o=1&o=2"), "l: invalid digit found in string");
}

TEST(DecodeQuery, ValuesAsGiven) {
  // "%2B7" decodes to "+7", which parses as 7, while a raw "+" would be a space; l, never given,
  // stays none.
  auto kw = decode_query<KwPageQuery>("kw=&o=%2B7");
  ASSERT_TRUE(kw);
  EXPECT_EQ(kw->kw, std::optional<std::string>(""));  // present and empty: the empty text, not none
  EXPECT_EQ(kw->o, std::optional<std::uint64_t>(7));
  EXPECT_EQ(kw->l, std::nullopt);

  auto users = decode_query<UserListQuery>("sign_up_enabled=false");
  ASSERT_TRUE(users);
  EXPECT_EQ(users->sign_up_enabled, std::optional<bool>(false));

  // "%20a+" decodes to " a ", and ep=0 is a valid value.
  auto play = decode_query<PlayQuery>("ch=%20a+&id=%E4%B8%AD&ep=0");
  ASSERT_TRUE(play);
  EXPECT_EQ(play->id, "中");
  EXPECT_EQ(play->ch, " a ");  // never trimmed
  EXPECT_EQ(play->ep, 0u);

  // Only "&" and "=" split, so "?" inside next is kept.
  auto auth = decode_query<AuthQuery>("next=/a?b&a=sign_up");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->next, std::optional<std::string>("/a?b"));
  EXPECT_EQ(auth->a, std::optional<std::string>("sign_up"));
}

TEST(DecodeForm, TextsOfEveryFailure) {
  // In a form a single field given twice, such as action or title, fails with "unsupported value".
  EXPECT_EQ(outcome<IdsActionForm>(decode_form<IdsActionForm>, "action=hide"), "missing field `ids`");
  EXPECT_EQ(outcome<IdsActionForm>(decode_form<IdsActionForm>, "ids=a&action=hide&action=show"),
            "action: unsupported value");
  EXPECT_EQ(outcome<SiteSettingForm>(decode_form<SiteSettingForm>, "title=a&title=b"), "title: unsupported value");
  // A form boolean rejects "on" and the empty text alike.
  EXPECT_EQ(outcome<SiteSettingForm>(decode_form<SiteSettingForm>, "title=a&sign_up_enabled=on"),
            "sign_up_enabled: provided string was not `true` or `false`");
  EXPECT_EQ(outcome<SiteSettingForm>(decode_form<SiteSettingForm>, "title=a&sign_up_enabled="),
            "sign_up_enabled: provided string was not `true` or `false`");
  // weight accepts at most 65535, and interval fails at 4294967296.
  EXPECT_EQ(outcome<ChannelForm>(decode_form<ChannelForm>,
                                 "site_id=s&channel_code_source=a&channel_code=b&title=t&weight=65536"),
            "weight: number too large to fit in target type");
  EXPECT_EQ(outcome<ChannelForm>(decode_form<ChannelForm>,
                                 "site_id=s&channel_code_source=a&channel_code=b&title=t&weight=65535"),
            "ok");
  EXPECT_EQ(outcome<ChannelForm>(decode_form<ChannelForm>, "site_id=s&channel_code_source=a&channel_code=b&title=t"),
            "missing field `weight`");
  EXPECT_EQ(outcome<SiteForm>(decode_form<SiteForm>,
                              "id=&title=t&home_url=h&action=add&interval=4294967296&hours_before=1&"
                              "detail_sleep_minutes=1"),
            "interval: number too large to fit in target type");
  EXPECT_EQ(outcome<AuthForm>(decode_form<AuthForm>, "username=u&password=p"), "missing field `action`");
  EXPECT_EQ(outcome<MajorIdForm>(decode_form<MajorIdForm>, ""), "missing field `major_id`");
}

TEST(DecodeForm, ValuesAsGiven) {
  // Every ids value is collected in order, whatever lies between them; the unknown name other is
  // ignored even when repeated.
  auto ids = decode_form<IdsActionForm>("ids=a&action=hide&ids=b&other=1&other=2");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids->action, "hide");

  auto one = decode_form<UserActionForm>("names=x&action=ban");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->names, std::vector<std::string>{"x"});

  // An absent sign_up_enabled is false in a form, while an empty one fails; the title is never
  // trimmed.
  auto setting = decode_form<SiteSettingForm>("title=%20T%20");
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->title, " T ");
  EXPECT_FALSE(setting->sign_up_enabled);
  auto enabled = decode_form<SiteSettingForm>("title=&sign_up_enabled=true");
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->title, "");
  EXPECT_TRUE(enabled->sign_up_enabled);

  // An empty optional text is none in a form; a required one is the empty text.
  auto auth = decode_form<AuthForm>("username=&password=p&password2=&action=sign_in");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->username, "");
  EXPECT_EQ(auth->password2, std::nullopt);
  // A nickname that is never sent is none, as the empty password2 is.
  EXPECT_EQ(auth->nickname, std::nullopt);
  auto named = decode_form<AuthForm>("username=u&password=p&nickname=%E5%B0%8F&action=sign_up");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->nickname, std::optional<std::string>("小"));
}

}  // namespace
}  // namespace tarn::web
