#include "util/text/uri.hpp"

#include <boost/url/authority_view.hpp>
#include <boost/url/grammar/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pct_encoded_rule.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <string>

namespace tarn::text {
namespace {

namespace urls = boost::urls;

// Where the host of an authority lies, found by the delimiters alone: after the "@" that ends the user
// information, up to the ":" of the port (an IP literal's own colons are within its brackets).
struct HostSpan {
  std::size_t start = 0;
  std::size_t size = 0;
};

std::optional<HostSpan> find_host(std::string_view authority) {
  std::size_t at = authority.find('@');
  std::size_t start = at == std::string_view::npos ? 0 : at + 1;
  std::string_view rest = authority.substr(start);
  std::size_t end = std::min(rest.find(':'), rest.size());
  if (rest.starts_with('[')) {
    end = rest.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    ++end;
  }
  if (end < rest.size() && rest[end] != ':') return std::nullopt;
  return HostSpan{start, end};
}

bool is_host(std::string_view host) {
  if (!host.starts_with('['))
    return urls::grammar::parse(host, urls::pct_encoded_rule(urls::unreserved_chars + urls::sub_delim_chars))
        .has_value();
  // The grammar's letters match either case; Boost.URL takes IPvFuture's "v" in small letters only.
  std::string literal(host);
  if (literal.size() > 1 && literal[1] == 'V') literal[1] = 'v';
  return urls::parse_authority(literal).has_value();
}

// The text with its host, already read, replaced by a plain name of the same length, for Boost.URL to read the
// other parts: their views then fall at the same offsets as in the text itself.
std::string with_plain_host(std::string_view text, HostSpan host) {
  std::string plain(text);
  plain.replace(host.start, host.size, host.size, 'h');
  return plain;
}

std::string_view same_range(std::string_view text, std::string_view plain, std::string_view part) {
  if (part.empty()) return {};
  return text.substr(static_cast<std::size_t>(part.data() - plain.data()), part.size());
}

template <class View>
UriAuthority authority_parts(const View& read, std::string_view text, std::string_view plain, HostSpan host) {
  UriAuthority authority{.host = text.substr(host.start, host.size)};
  if (read.has_userinfo()) authority.userinfo = same_range(text, plain, read.encoded_userinfo());
  authority.port = same_range(text, plain, read.port());
  return authority;
}

std::optional<Uri> read_uri_with(std::string_view text, bool fragment_allowed) {
  std::string_view authority;
  std::optional<HostSpan> host;
  // A scheme holds no ":"; the authority follows its "://" up to the path, the query or the fragment.
  if (std::size_t colon = text.find(':'); colon != std::string_view::npos && text.substr(colon + 1).starts_with("//")) {
    std::size_t start = colon + 3;
    authority = text.substr(start, text.find_first_of("/?#", start) - start);
    host = find_host(authority);
    if (!host) return std::nullopt;
    host->start += start;
    if (!is_host(text.substr(host->start, host->size))) return std::nullopt;
  }
  std::string plain = host ? with_plain_host(text, *host) : std::string(text);
  auto read = fragment_allowed ? urls::parse_uri(plain) : urls::parse_absolute_uri(plain);
  // Boost.URL 1.81 also reads what follows a shorter authority ("host:x/") as a path without its "/".
  if (!read || read->encoded_authority().size() != authority.size()) return std::nullopt;
  Uri parts{.scheme = same_range(text, plain, read->scheme()), .path = same_range(text, plain, read->encoded_path())};
  if (host) parts.authority = authority_parts(*read, text, plain, *host);
  if (read->has_query()) parts.query = same_range(text, plain, read->encoded_query());
  if (read->has_fragment()) parts.fragment = same_range(text, plain, read->encoded_fragment());
  return parts;
}

}  // namespace

std::optional<UriAuthority> read_uri_authority(std::string_view text) {
  auto host = find_host(text);
  if (!host || !is_host(text.substr(host->start, host->size))) return std::nullopt;
  std::string plain = with_plain_host(text, *host);
  auto read = urls::parse_authority(plain);
  if (!read) return std::nullopt;
  return authority_parts(*read, text, plain, *host);
}

std::optional<Uri> read_uri(std::string_view text) { return read_uri_with(text, true); }

std::optional<Uri> read_absolute_uri(std::string_view text) { return read_uri_with(text, false); }

}  // namespace tarn::text
