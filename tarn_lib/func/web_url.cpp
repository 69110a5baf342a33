/*
 * Parses an absolute http or https address into a WebUrl the way a browser does, and rebuilds it
 * with href. parse_web_url decodes the bytes to code points, turning ill-formed UTF-8 into U+FFFD,
 * then reads the scheme, authority, path, query and fragment in that order. Each part is
 * percent-encoded with its own set. The host goes through parse_host: a bracketed IPv6 address is
 * parsed and written back in its short form; any other host is percent-decoded, mapped to ASCII by
 * ICU's UTS #46 IDNA, checked for forbidden characters, and rewritten as dotted decimal when its
 * last label is numeric. The only shared state is the ICU mapping object, created on first use.
 */
#include "tarn_lib/func/web_url.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

#include "util/text/unicode.hpp"

namespace tarn::lib {
namespace {

using CodePoints = std::u32string;
using Failure = std::unexpected<WebUrlError>;

// Builds the error for every failure except a scheme other than http or https, which parse_web_url
// reports as OtherScheme itself.
Failure invalid(std::string reason) { return Failure(WebUrlError{WebUrlError::Kind::Invalid, std::move(reason)}); }

// Ill-formed UTF-8 reads as U+FFFD, one per maximal ill-formed subpart, as a browser decodes it.
CodePoints decode(std::string_view text) {
  CodePoints out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU indexes with 32-bit signed integers, so the length is narrowed before the loop.
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    // Advances i past one well-formed code point, or past one maximal ill-formed subpart yielding
    // U+FFFD; "\xE2\x85/" gives U+FFFD and then '/'.
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a hex digit; `| 0x20` lower-cases a letter, so 'C' (0x43) becomes 'c' and gives 12.
unsigned hex_value(char32_t c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
bool is_slash(char32_t c) { return c == '/' || c == '\\'; }

// The percent-encode sets: the code points each part of a URL writes as "%XX" bytes of their UTF-8 form.
bool in_c0_control_set(char32_t c) { return c < 0x20 || c > 0x7E; }
// The sets nest: userinfo holds path, path holds query, and special query adds the apostrophe.
// Every set holds all code points above 0x7E.
bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(char32_t c) {
  // The range '[' to '^' covers '[', '\', ']' and '^'.
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Code points outside the set are pushed as one char. This relies on every set holding all
// non-ASCII code points, so only ASCII reaches the narrowing cast. For example, U+00E9 becomes
// "%C3%A9".
void append_encoded(std::string& out, char32_t c, bool (*in_set)(char32_t)) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (!in_set(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  text::append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0x0F]);
  }
}

std::string encode(const CodePoints& text, bool (*in_set)(char32_t)) {
  std::string out;
  for (char32_t c : text) append_encoded(out, c, in_set);
  return out;
}

// "%XX" sequences to their bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `i + 2 < size` requires both hex digits to be present, so "%4" at the end, or "%zz", is
    // copied unchanged. "%41" becomes "A". The output may hold any byte, including ill-formed
    // UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// --- hosts --------------------------------------------------------------------------------------------

// Parsed once and shared: the mapping object is immutable after construction.
const UIDNA* uts46() {
  // A function-local static is initialised once, even across threads. If opening fails, nullptr is
  // kept, and every non-IPv6 host then fails as an invalid international domain name.
  static const UIDNA* idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &error);
    return U_SUCCESS(error) ? made : nullptr;
  }();
  return idna;
}

// Hyphen placement and DNS lengths are not checked by browsers, so these findings do not fail a host.
constexpr std::uint32_t lenient_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  // Starts with at least 64 bytes, or twice the input. On U_BUFFER_OVERFLOW_ERROR, ICU returns the
  // length it needs, and the loop retries with that length plus one.
  std::string out(std::max<std::size_t>(64, domain.size() * 2), '\0');
  for (;;) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode error = U_ZERO_ERROR;
    std::int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                 out.data(), static_cast<std::int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // Any IDNA finding outside the lenient set rejects the host, for example a failed bidi or
    // CONTEXTJ check.
    if (U_FAILURE(error) || (info.errors & ~lenient_idna_errors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

bool is_forbidden_domain_code_point(char c) {
  auto b = static_cast<unsigned char>(c);
  // C0 controls, space and DEL.
  if (b <= 0x20 || b == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// Always returns at least one part, so callers may use back() freely. "a.b." gives {"a","b",""}
// and "" gives {""}.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hex or "0" octal. Values past 2^32 are held at 2^40, which is
// past every limit the caller checks.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" leaves nothing to read and yields 0. "010" is octal 8; "08" fails because 8 is not
  // below radix 8.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(static_cast<unsigned char>(c)))
      digit = hex_value(static_cast<unsigned char>(c));
    else if (c >= '0' && c <= '9' && static_cast<unsigned>(c - '0') < radix)
      digit = c - '0';
    else
      return std::nullopt;
    // Capping at 2^40 keeps value * 16 inside 64 bits however long the part is.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// One trailing empty label, as in "1.2.3.4.", is ignored. "example.com" does not end in a number,
// while "foo.0x1" and "foo.12" do.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Drops one trailing dot first. More than four parts fails, as does any part ipv4_number cannot
  // read.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills the bytes the others leave: with two numbers it must be below 2^24, with
  // one below 2^32.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// Reads the text inside the brackets into eight 16-bit pieces. compress records the piece index
// just after "::"; the pieces read after it are moved to the end once the loop finishes.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(const CodePoints& input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0; };
  auto end = [&] { return p >= input.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    // A ':' at the start of a piece can only be the second half of "::", because a single
    // separator is consumed at the end of the previous piece.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && !end() && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A dotted IPv4 tail re-reads its first digits as decimal. It needs two free pieces, hence the
    // piece > 6 check, and it must have exactly four numbers of at most 255 with no leading zeros.
    if (at(p) == '.' && !end()) {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (end() || !is_ascii_digit(at(p))) return std::nullopt;
        while (!end() && is_ascii_digit(at(p))) {
          unsigned number = at(p) - '0';
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A separator must be followed by another piece, so a trailing single ':' fails.
    if (!end() && at(p) == ':') {
      ++p;
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // For "1::2", compress is 2 and piece is 3, so one piece moves: address[2] swaps with
    // address[7], giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Hex pieces; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  std::optional<std::size_t> compress;
  // best starts at 1, so only runs of two or more zeros compress. [0,0,1,0,0,0,0,1] becomes
  // "[0:0:1::1]".
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run ? run : 1;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // At index 0 both colons are written here. Elsewhere, the previous piece's trailing ':'
      // supplies the first one.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (v >> shift) & 0xF;
      // Drops leading zeros but always writes the last digit, so a zero piece prints "0".
      if (digit || started || shift == 0) {
        out.push_back(hex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out + "]";
}

std::expected<std::string, WebUrlError> parse_host(const CodePoints& input) {
  if (!input.empty() && input.front() == '[') {
    // The input is not empty here, since it starts with '['.
    if (input.back() != ']') return invalid("invalid IPv6 address");
    auto address = parse_ipv6(CodePoints(input.begin() + 1, input.end() - 1));
    if (!address) return invalid("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  // Percent-decoded, then read as UTF-8 again (an ill-formed part as U+FFFD, which IDNA refuses).
  std::string bytes;
  // The code points go back to UTF-8, are percent-decoded, and are decoded again, so "%E2%85"
  // yields U+FFFD and IDNA rejects it.
  for (char32_t c : input) text::append_utf8(bytes, c);
  std::string domain;
  for (char32_t c : decode(percent_decode(bytes))) text::append_utf8(domain, c);
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return invalid("invalid international domain name");
  if (std::any_of(ascii->begin(), ascii->end(), is_forbidden_domain_code_point))
    return invalid("invalid domain character");
  // A numeric last label makes the host an IPv4 address or nothing: "example.999" fails, because
  // "example" is not a number.
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return invalid("invalid IPv4 address");
    return *ipv4;
  }
  return *ascii;
}

// --- the parts of the URL -----------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The segment is already path-encoded, which leaves '%' as it is. So "%2E%2e" compares in lower
// case, and lengths 2 to 6 cover every spelling.
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path after the host: "/" or "\" between segments, "." and ".." resolved.
std::string parse_path(const CodePoints& input) {
  // The path text begins at the slash that ended the authority, if there was one, so that slash is
  // skipped rather than read as an empty segment.
  std::size_t start = !input.empty() && is_slash(input.front()) ? 1 : 0;
  std::vector<std::string> segments;
  for (std::size_t i = start;;) {
    std::size_t end = i;
    while (end < input.size() && !is_slash(input[end])) ++end;
    bool last = end == input.size();
    std::string segment = encode(CodePoints(input.begin() + i, input.begin() + end), in_path_set);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A final ".." or "." leaves an empty segment, so "/a/b/.." gives "/a/" and "/a/.." gives
      // "/". An empty input also gives "/"; the path always starts with '/'.
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += '/' + segment;
  return out;
}

// Splits the credentials off the authority as browsers do: each "@" ends the credentials read so far (an
// earlier "@" becomes part of them, encoded), and the first ":" of them starts the password.
CodePoints take_credentials(const CodePoints& authority, WebUrl& url) {
  // Only the last '@' ends the credentials. "a:b@c@host" gives username "a", password "b%40c" and
  // host "host".
  std::size_t at = authority.find_last_of(U'@');
  if (at == CodePoints::npos) return authority;
  bool password = false;
  for (std::size_t i = 0; i < at; ++i) {
    char32_t c = authority[i];
    if (c == ':' && !password) {
      password = true;
      continue;
    }
    append_encoded(password ? url.password : url.username, c, in_userinfo_set);
  }
  return authority.substr(at + 1);
}

}  // namespace

std::string WebUrl::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ':' + password;
    out += '@';
  }
  out += host;
  if (port) out += ':' + std::to_string(*port);
  out += path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

std::expected<WebUrl, WebUrlError> parse_web_url(std::string_view text) {
  CodePoints input = decode(text);
  // Leading and trailing C0 controls and spaces go, and every tab and line break.
  auto outer = [](char32_t c) { return c <= 0x20; };
  while (!input.empty() && outer(input.back())) input.pop_back();
  input.erase(input.begin(), std::find_if_not(input.begin(), input.end(), outer));
  std::erase_if(input, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });

  WebUrl url;
  std::size_t p = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return invalid("relative URL without a base");
  while (p < input.size() && (is_ascii_alpha(input[p]) || is_ascii_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.'))
    url.scheme.push_back(static_cast<char>(ascii_lower(input[p++])));
  // "localhost:8080" reads as scheme "localhost" and so is reported as OtherScheme rather than
  // Invalid.
  if (p == input.size() || input[p] != ':') return invalid("relative URL without a base");
  if (url.scheme != "http" && url.scheme != "https")
    return Failure(WebUrlError{WebUrlError::Kind::OtherScheme, "not an http or https URL"});
  // Any number of slashes or backslashes, even none, may follow the colon, so "http:example.com"
  // still has a host.
  ++p;
  while (p < input.size() && is_slash(input[p])) ++p;

  auto authority_end = [](char32_t c) { return is_slash(c) || c == '?' || c == '#'; };
  std::size_t end = std::find_if(input.begin() + p, input.end(), authority_end) - input.begin();
  CodePoints authority(input.begin() + p, input.begin() + end);
  bool has_credentials = authority.find(U'@') != CodePoints::npos;
  CodePoints host_and_port = take_credentials(authority, url);
  if (has_credentials && host_and_port.empty()) return invalid("empty host");

  // The port starts at the first ":" outside brackets.
  std::size_t colon = CodePoints::npos;
  // Colons inside "[...]" belong to an IPv6 host, so the port of "[::1]:8080" starts at the last
  // colon.
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_and_port.size() && colon == CodePoints::npos; ++i) {
    if (host_and_port[i] == '[')
      in_brackets = true;
    else if (host_and_port[i] == ']')
      in_brackets = false;
    else if (host_and_port[i] == ':' && !in_brackets)
      colon = i;
  }
  CodePoints host = host_and_port.substr(0, colon);
  if (host.empty()) return invalid("empty host");
  auto parsed_host = parse_host(host);
  if (!parsed_host) return Failure(std::move(parsed_host.error()));
  url.host = std::move(*parsed_host);
  if (colon != CodePoints::npos) {
    CodePoints digits = host_and_port.substr(colon + 1);
    std::uint32_t port = 0;
    for (char32_t c : digits) {
      if (!is_ascii_digit(c)) return invalid("invalid port number");
      // Capping at 65536 stops overflow from many digits: "99999" becomes 65536 and fails the next
      // check.
      port = std::min<std::uint32_t>(port * 10 + (c - '0'), 65536);
    }
    if (port > 65535) return invalid("invalid port number");
    bool is_default = (url.scheme == "http" && port == 80) || (url.scheme == "https" && port == 443);
    if (!digits.empty() && !is_default) url.port = static_cast<std::uint16_t>(port);
  }

  p = end;
  std::size_t path_end =
      std::find_if(input.begin() + p, input.end(), [](char32_t c) { return c == '?' || c == '#'; }) - input.begin();
  url.path = parse_path(CodePoints(input.begin() + p, input.begin() + path_end));
  p = path_end;
  if (p < input.size() && input[p] == '?') {
    std::size_t query_end = std::find(input.begin() + p, input.end(), U'#') - input.begin();
    // The '?' is skipped. http and https are special schemes, so the apostrophe is encoded too.
    url.query = encode(CodePoints(input.begin() + p + 1, input.begin() + query_end), in_special_query_set);
    p = query_end;
  }
  // If characters remain here, input[p] can only be '#', because the path and query both stop at
  // it. p + 1 skips it.
  if (p < input.size()) url.fragment = encode(CodePoints(input.begin() + p + 1, input.end()), in_fragment_set);
  return url;
}

}  // namespace tarn::lib
