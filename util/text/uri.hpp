// URIs and authorities read by the generic syntax of RFC 3986 and split into their parts as written: views
// into the text read (an empty part may be an empty view of nothing), nothing decoded or normalised. Every
// place that reads an authority reads it here, so that the Host check, the Origin check and the reading of a
// target agree on where a host ends.
//
// Boost.URL reads the text, but for the host: Boost.URL 1.81 takes a leading dotted IPv4 address of a longer
// name ("127.0.0.1.nip.io", "1.2.3.4a") as the whole host, which fails an authority and moves the rest of the
// name into a URI's path, and it refuses an IPvFuture literal written with a capital "V". A host is a
// registered name (a dotted IPv4 address is one), possibly empty, or an IP literal in brackets.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace tarn::text {

// "[userinfo@]host[:port]".
struct UriAuthority {
  std::optional<std::string_view> userinfo;  // before the "@"
  std::string_view host;                     // an IP literal with its brackets
  std::string_view port;                     // the digits after the ":", empty without them
};

// "scheme:[//authority]path[?query][#fragment]".
struct Uri {
  std::string_view scheme;
  std::optional<UriAuthority> authority;
  std::string_view path;
  std::optional<std::string_view> query;     // without the "?"
  std::optional<std::string_view> fragment;  // without the "#"
};

std::optional<UriAuthority> read_uri_authority(std::string_view text);
std::optional<Uri> read_uri(std::string_view text);
// A URI without a fragment: a request target in absolute form, an Origin field.
std::optional<Uri> read_absolute_uri(std::string_view text);

}  // namespace tarn::text
