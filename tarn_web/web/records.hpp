// The query and form records the handlers decode (decode.hpp): member names are the keys matched, in
// declaration order. Plain values.
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::web {

// --- query records ---------------------------------------------------------------------------------------

struct PageQuery {
  std::optional<std::uint64_t> o;
  std::optional<std::uint64_t> l;
};
BOOST_DESCRIBE_STRUCT(PageQuery, (), (o, l))

struct KwPageQuery {
  std::optional<std::uint64_t> o;
  std::optional<std::uint64_t> l;
  std::optional<std::string> kw;
};
BOOST_DESCRIBE_STRUCT(KwPageQuery, (), (o, l, kw))

struct UserListQuery {
  std::optional<std::uint64_t> o;
  std::optional<std::uint64_t> l;
  std::optional<bool> sign_up_enabled;
};
BOOST_DESCRIBE_STRUCT(UserListQuery, (), (o, l, sign_up_enabled))

struct IdQuery {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(IdQuery, (), (id))

struct AuthQuery {
  std::optional<std::string> next;
  std::optional<std::string> a;
};
BOOST_DESCRIBE_STRUCT(AuthQuery, (), (next, a))

struct CrawlQuery {
  std::string id;
  std::optional<std::string> t;
  std::optional<std::string> a;
};
BOOST_DESCRIBE_STRUCT(CrawlQuery, (), (id, t, a))

struct PlayQuery {
  std::string id;
  std::string ch;
  std::uint64_t ep = 0;
};
BOOST_DESCRIBE_STRUCT(PlayQuery, (), (id, ch, ep))

struct SearchQuery {
  std::string kw;
  std::optional<std::uint64_t> o;
};
BOOST_DESCRIBE_STRUCT(SearchQuery, (), (kw, o))

// --- form records ----------------------------------------------------------------------------------------

struct AuthForm {
  std::string username;
  std::string password;
  std::optional<std::string> password2;
  std::optional<std::string> nickname;
  std::string action;
};
BOOST_DESCRIBE_STRUCT(AuthForm, (), (username, password, password2, nickname, action))

struct PasswordForm {
  std::string password;
  std::string password2;
};
BOOST_DESCRIBE_STRUCT(PasswordForm, (), (password, password2))

struct SiteSettingForm {
  std::string title;
  bool sign_up_enabled = false;  // false when absent
};
BOOST_DESCRIBE_STRUCT(SiteSettingForm, (), (title, sign_up_enabled))

struct UserActionForm {
  std::string action;
  std::vector<std::string> names;
};
BOOST_DESCRIBE_STRUCT(UserActionForm, (), (action, names))

struct IdsActionForm {
  std::vector<std::string> ids;
  std::string action;
};
BOOST_DESCRIBE_STRUCT(IdsActionForm, (), (ids, action))

struct ChannelForm {
  std::string site_id;
  std::string channel_code_source;
  std::string channel_code;
  std::string title;
  std::uint16_t weight = 0;
};
BOOST_DESCRIBE_STRUCT(ChannelForm, (), (site_id, channel_code_source, channel_code, title, weight))

struct SiteForm {
  std::string id;
  std::string title;
  std::string home_url;
  std::string action;
  std::uint32_t interval = 0;
  std::uint32_t hours_before = 0;
  std::uint32_t detail_sleep_minutes = 0;
};
BOOST_DESCRIBE_STRUCT(SiteForm, (), (id, title, home_url, action, interval, hours_before, detail_sleep_minutes))

struct MajorIdForm {
  std::string major_id;
};
BOOST_DESCRIBE_STRUCT(MajorIdForm, (), (major_id))

}  // namespace tarn::web
