/*
 * Tests read_uri_authority, read_uri and read_absolute_uri through a text rendering of each
 * result, so one expected string pins every part at once and a refusal reads "refused". The cases
 * centre on hosts that begin like a dotted IPv4 address but go on, bracketed literals with a
 * capital "V", and characters that end a host early, checking that the host is taken whole and
 * that the parts after it land where they belong.
 */
#include "util/text/uri.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarn::text {
namespace {

// Shows userinfo only when present, but host and port always, so "" and "host:" both render with
// port=[] and the two differ only in what the parser accepted.
std::string describe(const std::optional<UriAuthority>& authority) {
  if (!authority) return "refused";
  std::string text = authority->userinfo ? "userinfo=[" + std::string(*authority->userinfo) + "] " : "";
  return text + "host=[" + std::string(authority->host) + "] port=[" + std::string(authority->port) + "]";
}

// Leaves out each optional part that is absent, so a URI without "//" shows no host at all, while
// a present but empty query still shows query=[].
std::string describe(const std::optional<Uri>& uri) {
  if (!uri) return "refused";
  std::string text = "scheme=[" + std::string(uri->scheme) + "] ";
  if (uri->authority) text += describe(uri->authority) + " ";
  text += "path=[" + std::string(uri->path) + "]";
  if (uri->query) text += " query=[" + std::string(*uri->query) + "]";
  if (uri->fragment) text += " fragment=[" + std::string(*uri->fragment) + "]";
  return text;
}

// A name may begin with what reads as an IPv4 address; the address is a host only when it is the whole host.
TEST(ReadUriAuthority, TakesEveryHostWhole) {
  // The refused cases cover a port with a letter, a character no host may hold, text after a
  // closing bracket, an unclosed bracket, a second "@", a malformed IP literal and a cut-off
  // percent escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"127.0.0.1.nip.io:45111", "host=[127.0.0.1.nip.io] port=[45111]"},
      {"192.168.1.5.sslip.io", "host=[192.168.1.5.sslip.io] port=[]"},
      {"1.2.3.4.com", "host=[1.2.3.4.com] port=[]"},
      {"1.2.3.4a", "host=[1.2.3.4a] port=[]"},
      {"1.2.3.4.", "host=[1.2.3.4.] port=[]"},
      {"user:pw@1.2.3.4%41:8", "userinfo=[user:pw] host=[1.2.3.4%41] port=[8]"},
      {"1.2.3.4:80", "host=[1.2.3.4] port=[80]"},
      {"256.1.1.1", "host=[256.1.1.1] port=[]"},
      {"", "host=[] port=[]"},
      {"host:", "host=[host] port=[]"},
      {"[V1.x]", "host=[[V1.x]] port=[]"},
      {"[v1f.x:y]:9", "host=[[v1f.x:y]] port=[9]"},
      {"[::ffff:127.0.0.1]:80", "host=[[::ffff:127.0.0.1]] port=[80]"},
      {"1.2.3.4:8a", "refused"},
      {"1.2.3.4a b", "refused"},
      {"1.2.3.4/", "refused"},
      {"a@b@c", "refused"},
      {"[::1]x", "refused"},
      {"[::1", "refused"},
      {"[V.x]", "refused"},
      {"[W1.x]", "refused"},
      {"[::g]", "refused"},
      {"a%2", "refused"},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(describe(read_uri_authority(text)), parts) << text;
}

TEST(ReadUri, SplitsAtTheEndOfTheWholeHost) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1.nip.io:45111/", "scheme=[http] host=[127.0.0.1.nip.io] port=[45111] path=[/]"},
      {"http://1.2.3.4a", "scheme=[http] host=[1.2.3.4a] port=[] path=[]"},
      {"ftp://u@1.2.3.4.com?q#f",
       "scheme=[ftp] userinfo=[u] host=[1.2.3.4.com] port=[] path=[] query=[q] fragment=[f]"},
      {"HTTP://[V1.x]:8/a/b?c=%20", "scheme=[HTTP] host=[[V1.x]] port=[8] path=[/a/b] query=[c=%20]"},
      {"http://1.2.3.4/x", "scheme=[http] host=[1.2.3.4] port=[] path=[/x]"},
      {"http:///x", "scheme=[http] host=[] port=[] path=[/x]"},
      {"mailto:a@1.2.3.4a", "scheme=[mailto] path=[a@1.2.3.4a]"},
      {"http://1.2.3.4a:x/", "refused"},
      {"http://1.2.3.4 a/", "refused"},
      {"http://[::1]x/", "refused"},
      {"http://1.2.3.4a/%zz", "refused"},
      {"1.2.3.4a:80", "refused"},  // a scheme begins with a letter
      {"/x", "refused"},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(describe(read_uri(text)), parts) << text;

  // An absolute URI has no fragment.
  EXPECT_EQ(describe(read_absolute_uri("http://1.2.3.4a/x?y")),
            "scheme=[http] host=[1.2.3.4a] port=[] path=[/x] query=[y]");
  // The same text with a query is accepted just above, so the refusal comes from the fragment
  // alone and not from the host.
  EXPECT_EQ(describe(read_absolute_uri("http://1.2.3.4a/x#y")), "refused");
}

}  // namespace
}  // namespace tarn::text
