#include "tarn_web/web/statics.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tarn_web/db/web/request.hpp"
#include "tarn_web/web/decode.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/http/date.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

namespace fs = std::filesystem;

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Text types carry their charset: the theme's files are UTF-8, and a browser would otherwise guess.
constexpr std::array<ContentType, 36> content_types = {{
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"eot", "application/vnd.ms-fontobject"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml; charset=utf-8"},
    {"zip", "application/zip"},
}};

// The path below the static folder that the decoded request path names ("." for the folder itself), without
// empty components; nothing when a component is "." or ".." or the path holds NUL.
std::optional<std::string> relative_below(std::string_view decoded) {
  if (decoded.find('\0') != std::string_view::npos) return std::nullopt;
  std::string relative;
  while (!decoded.empty()) {
    auto slash = decoded.find('/');
    std::string_view part = decoded.substr(0, slash);
    decoded = slash == std::string_view::npos ? std::string_view() : decoded.substr(slash + 1);
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return relative.empty() ? std::string(".") : relative;
}

// Closes the descriptor unless it was handed on.
struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  explicit OpenFile(int opened) : fd(opened) {}
  OpenFile(OpenFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool is_inside(std::string_view folder, std::string_view file) {
  if (folder == "/") return file.starts_with('/');
  return file == folder || (file.size() > folder.size() && file.starts_with(folder) && file[folder.size()] == '/');
}

// A FIFO must not block the open; the file type is checked afterwards.
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens `relative` below the folder `root` only when it stays inside the folder once every link is followed,
// the folder itself measured by its canonical path (it may be a link). The kernel resolves beneath the opened
// folder; a path it cannot settle that way (an absolute link, an older kernel) is measured by canonical paths.
OpenFile open_below(const std::string& root, const std::string& relative) {
  OpenFile folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return {};
  open_how how{};
  how.flags = open_flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  OpenFile file(static_cast<int>(::syscall(SYS_openat2, folder.fd, relative.c_str(), &how, sizeof how)));
  if (file.fd >= 0 || (errno != EXDEV && errno != ENOSYS)) return file;
  auto real_root = real_path(root);
  auto real_file = real_path(root + "/" + relative);
  if (!real_root || !real_file || !is_inside(*real_root, *real_file)) return {};
  return OpenFile(::open(real_file->c_str(), open_flags));
}

// Bytes outside printable ASCII are percent-encoded, so a Location built from a received path stays valid.
std::string encode_for_location(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F)
      out += fmt::format("%{:02X}", byte);
    else
      out += c;
  }
  return out;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// What a Range field asks of a file of `size` bytes.
struct RangeAsk {
  enum class Kind { Whole, One, Unsatisfiable } kind = Kind::Whole;
  ByteRange range;
};

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A field that does not parse, or asks for several ranges, is answered with the whole file, as a server may;
// one range that starts past the end is unsatisfiable.
RangeAsk read_range(std::string_view field, std::uint64_t size) {
  field = trim_blanks(field);
  if (!field.starts_with("bytes=")) return {};
  std::string_view spec = trim_blanks(field.substr(6));
  if (spec.empty() || spec.find(',') != std::string_view::npos) return {};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view from = trim_blanks(spec.substr(0, dash));
  std::string_view to = trim_blanks(spec.substr(dash + 1));
  RangeAsk ask;
  if (from.empty()) {
    auto suffix = parse_number(to);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {RangeAsk::Kind::Unsatisfiable, {}};
    std::uint64_t length = std::min(*suffix, size);
    return {RangeAsk::Kind::One, {size - length, length}};
  }
  auto first = parse_number(from);
  if (!first) return {};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    auto given = parse_number(to);
    if (!given || *given < *first) return {};
    last = std::min(*given, last);
  }
  if (*first >= size) return {RangeAsk::Kind::Unsatisfiable, {}};
  return {RangeAsk::Kind::One, {*first, last - *first + 1}};
}

Response empty(http::status status) { return Response(status); }

// The answer of the first precondition that fails, in the order of RFC 9110 (section 13.2.2): a passing
// If-Unmodified-Since still leaves If-Modified-Since to be checked. The files carry no entity tag, so
// If-Match holds only as "*" and If-None-Match fails only as "*"; either, present, puts the date beside it
// out of play.
std::optional<http::status> failed_precondition(const Request& request, std::int64_t modified) {
  if (auto field = request.header(http::field::if_match); !field.empty()) {
    if (trim_blanks(field) != "*") return http::status::precondition_failed;
  } else if (auto field = request.header(http::field::if_unmodified_since); !field.empty()) {
    if (auto since = parse_http_date(field); since && modified > *since) return http::status::precondition_failed;
  }
  if (auto field = request.header(http::field::if_none_match); !field.empty()) {
    if (trim_blanks(field) == "*") return http::status::not_modified;
  } else if (auto field = request.header(http::field::if_modified_since); !field.empty()) {
    if (auto since = parse_http_date(field); since && modified <= *since) return http::status::not_modified;
  }
  return std::nullopt;
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  auto slash = file_name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string extension = text::ascii_lower(file_name.substr(dot + 1));
  for (const auto& entry : content_types)
    if (entry.extension == extension) return entry.type;
  return "application/octet-stream";
}

boost::asio::awaitable<Response> serve_statics(Request& request) {
  auto asking = request_template_dir();
  AppResult<fs::path> template_dir = co_await std::move(asking);
  if (!template_dir) {
    auto answering = error_response(std::move(template_dir.error()));
    co_return co_await std::move(answering);
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    Response refused(http::status::method_not_allowed);
    refused.set_header(http::field::allow, "GET,HEAD");
    co_return refused;
  }

  const std::string root = (fs::path(".") / *template_dir / "statics").native();
  std::string_view raw = request.mount_path();
  auto relative = relative_below(percent_decode(raw, false));
  if (!relative) co_return empty(http::status::not_found);

  OpenFile opened = open_below(root, *relative);
  struct stat info {};
  if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0) co_return empty(http::status::not_found);
  if (S_ISDIR(info.st_mode)) {
    if (!raw.ends_with('/')) {
      std::string location = encode_for_location(request.path()) + "/";
      if (!request.query().empty()) location += "?" + std::string(request.query());
      co_return redirect_response(http::status::temporary_redirect, location);
    }
    *relative += "/index.html";
    opened = open_below(root, *relative);
    if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0) co_return empty(http::status::not_found);
  } else if (raw.ends_with('/')) {
    co_return empty(http::status::not_found);  // a file named as a folder
  }
  if (!S_ISREG(info.st_mode)) co_return empty(http::status::not_found);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::int64_t modified = info.st_mtim.tv_sec;
  const std::string last_modified = format_http_date(modified);

  if (auto failed = failed_precondition(request, modified)) {
    Response refused(*failed);
    if (*failed == http::status::not_modified) refused.set_header(http::field::last_modified, last_modified);
    co_return refused;
  }

  RangeAsk ask;
  if (auto field = request.header(http::field::range); !field.empty()) {
    auto if_range = request.header(http::field::if_range);
    // A Range under an If-Range that no longer names this version is ignored: the whole file is sent.
    if (if_range.empty() || parse_http_date(if_range) == modified) ask = read_range(field, size);
  }

  Response response(http::status::ok);
  response.set_header(http::field::content_type, content_type_for(*relative));
  response.set_header(http::field::last_modified, last_modified);
  response.set_header(http::field::accept_ranges, "bytes");
  switch (ask.kind) {
    case RangeAsk::Kind::Unsatisfiable: {
      Response refused(http::status::range_not_satisfiable);
      refused.set_header(http::field::content_range, fmt::format("bytes */{}", size));
      co_return refused;
    }
    case RangeAsk::Kind::One:
      response.set_status(http::status::partial_content);
      response.set_header(http::field::content_range,
                          fmt::format("bytes {}-{}/{}", ask.range.first, ask.range.first + ask.range.length - 1, size));
      response.set_file(FilePart(opened.release(), ask.range.first, ask.range.length));
      break;
    case RangeAsk::Kind::Whole: response.set_file(FilePart(opened.release(), 0, size)); break;
  }
  co_return response;
}

}  // namespace tarn::web
