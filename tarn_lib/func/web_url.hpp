// http and https URLs parsed the way browsers parse them (the WHATWG URL rules): white space trimmed and
// tabs and line breaks dropped, a backslash read as a slash, the host lower-cased and turned to ASCII by
// IDNA (ICU's UTS #46 mapping, nontransitional, with the bidi and joiner checks), numeric hosts read as
// IPv4 in any of their forms, IPv6 hosts compressed, the default port dropped, "." and ".." segments
// resolved, and path, query, fragment and credentials percent-encoded by their own sets. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::lib {

// A parsed URL in its serialised parts; `href` joins them.
struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                     // an ASCII domain, a dotted IPv4 address or a bracketed IPv6 address
  std::optional<std::uint16_t> port;    // nothing for the scheme's default port
  std::string path;                     // at least "/"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  std::string href() const;
};

struct WebUrlError {
  enum class Kind {
    OtherScheme,  // a scheme other than http and https: these rules are not applied
    Invalid,      // an http or https URL that does not parse, or no scheme at all
  };
  Kind kind = Kind::Invalid;
  std::string reason;
};

// Parses `input` (UTF-8; an ill-formed sequence reads as U+FFFD) as an absolute http or https URL.
std::expected<WebUrl, WebUrlError> parse_web_url(std::string_view input);

}  // namespace tarn::lib
