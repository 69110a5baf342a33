#include "quill/func/rt/path.hpp"

#include "util/text/unicode.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarn::quill {

namespace {

// The clean form: "/" as separator (a backslash counts as one), no empty or "." components.
std::string clean_path_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool absolute = !text.empty() && (text.front() == '/' || text.front() == '\\');
  if (absolute) out += '/';
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    pos = end + 1;
  }
  return out;
}

const std::shared_ptr<const std::string>& empty_text() {
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);  // the GNU form: returns the message
  return fmt::format("{} (os error {})", msg, err);
}

constexpr const char* kOutsideTheFolder = "path is outside the template folder";

// Closes its descriptor.
struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int d) : fd(d) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Is `name` a path below `folder`?
bool is_below(const std::string& name, const std::string& folder) {
  return name.size() > folder.size() + 1 && name.starts_with(folder) && name[folder.size()] == '/';
}

// The canonical path of the file or folder open at `fd`, as the kernel names it: one look-up where realpath
// reads every component's link. Nothing where /proc is not mounted, or for a file removed since it was
// opened (its name then ends in " (deleted)", which a real name may too): the caller asks realpath instead.
std::optional<std::string> name_of_open(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[PATH_MAX];
  ssize_t n = ::readlink(link, name, sizeof name);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof name || name[0] != '/') return std::nullopt;
  std::string_view text(name, static_cast<std::size_t>(n));
  if (text.ends_with(" (deleted)")) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string text = real;
  std::free(real);
  return text;
}

// The canonical path of an existing file or folder `clean` (a clean path text without NUL).
std::optional<std::string> canonical_path(const std::string& clean) {
  FileDescriptor opened(::open(clean.c_str(), O_PATH | O_CLOEXEC));
  if (opened.fd < 0) return std::nullopt;
  if (auto name = name_of_open(opened.fd)) return name;
  return real_path(clean);
}

// The folder a template file may be read from, open for the reads beneath it, with its canonical path.
struct HoldingFolder {
  FileDescriptor dir;
  std::string path;
};

// The folder a template file `name` (canonical, or lexical when missing) may be read from: the working
// folder's `templates/` (canonical when it exists, written as it is otherwise, so that a read below a missing
// folder fails as missing), or the target of a link directly inside it (a theme folder the operator linked
// in). An empty path when `name` lies below neither; the errno when the working folder cannot be read.
std::expected<HoldingFolder, int> folder_holding(const std::string& name) {
  HoldingFolder folder;
  folder.dir.fd = ::open("templates", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::optional<std::string> opened_path;
  if (folder.dir.fd >= 0) opened_path = name_of_open(folder.dir.fd);
  if (opened_path) {
    folder.path = std::move(*opened_path);
  } else {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(ec.value());
    folder.path = clean_path_text(cwd.native()) + "/templates";
    if (auto real = real_path(folder.path)) folder.path = std::move(*real);
  }
  if (is_below(name, folder.path)) return folder;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path, ec)) {
    if (!entry.is_symlink(ec)) continue;
    if (auto target = real_path(entry.path().native()); target && is_below(name, *target)) {
      return HoldingFolder{FileDescriptor(-1), std::move(*target)};
    }
  }
  return HoldingFolder{FileDescriptor(-1), std::string()};
}

// The normalisation of a path that names nothing on disk: `p` (clean) made absolute against `cwd` (clean,
// absolute) and resolved lexically.
std::string lexical_absolute(const std::string& cwd, const std::string& p) {
  std::string joined = p.starts_with('/') ? p : p.empty() ? cwd : cwd + "/" + p;
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    std::size_t end = rest.find('/');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

TemplatePath::TemplatePath() : text_(empty_text()) {}

TemplatePath::TemplatePath(std::string_view text)
    : text_(text.empty() ? empty_text() : std::make_shared<const std::string>(clean_path_text(text))) {}

TemplatePath TemplatePath::parent() const {
  const std::string& t = *text_;
  std::size_t slash = t.rfind('/');
  if (slash == std::string::npos) return TemplatePath();
  if (slash == 0) return TemplatePath("/");
  return TemplatePath(std::string_view(t).substr(0, slash));
}

TemplatePath TemplatePath::join(std::string_view rel) const {
  if (!rel.empty() && (rel.front() == '/' || rel.front() == '\\')) return TemplatePath(rel);
  if (text_->empty()) return TemplatePath(rel);
  std::string joined = *text_;
  joined += '/';
  joined += rel;
  return TemplatePath(joined);
}

TemplatePath normalize_template_path(std::string_view p) {
  std::string clean = clean_path_text(p);
  if (!clean.empty() && clean.find('\0') == std::string::npos) {
    if (auto canonical = canonical_path(clean)) return TemplatePath(*canonical);
  }
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return TemplatePath(clean);
  return TemplatePath(lexical_absolute(clean_path_text(cwd.native()), clean));
}

TemplatePath normalize_template_path(const TemplatePath& p) { return normalize_template_path(p.text()); }

TemplatePath normalize_template_path_owned(std::string p) { return normalize_template_path(std::string_view(p)); }

std::string path_display(const TemplatePath& p) {
  const std::string& s = p.text();
  if (text::is_valid_utf8(s)) return s;
  // Lossy: each maximal ill-formed subsequence becomes one U+FFFD.
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) text::append_utf8(out, text::decode_utf8(s, pos));
  return out;
}

std::expected<std::string, TemplateError> read_template_file(const TemplatePath& p) {
  auto fail = [&](std::string error, int os_error) {
    return std::unexpected(TemplateError::Io{std::move(error), os_error, path_display(p)});
  };
  auto fail_errno = [&] {
    int err = errno;  // read before anything else can change it
    return fail(os_error_text(err), err);
  };
  const std::string& name = p.text();
  if (name.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte", 0);
  try {
    auto folder = folder_holding(name);
    if (!folder) return fail(os_error_text(folder.error()), folder.error());
    if (folder->path.empty()) return fail(kOutsideTheFolder, 0);
    if (folder->dir.fd < 0) folder->dir.fd = ::open(folder->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder->dir.fd < 0) return fail_errno();
    struct open_how how {};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    FileDescriptor file;
    const char* below = name.c_str() + folder->path.size() + 1;
    do {
      file.fd = static_cast<int>(::syscall(SYS_openat2, folder->dir.fd, below, &how, sizeof how));
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
      if (errno == EXDEV) return fail(kOutsideTheFolder, 0);  // a link or ".." leading out
      return fail_errno();
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail_errno();
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR), EISDIR);
    if (!S_ISREG(st.st_mode)) return fail("not a regular file", 0);
    std::string too_large = fmt::format("file is larger than {} bytes", kMaxTemplateFileBytes);
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxTemplateFileBytes) return fail(too_large, 0);
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {  // the file may grow while it is read
      ssize_t n = ::read(file.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_errno();
      }
      if (n == 0) break;
      if (text.size() + static_cast<std::size_t>(n) > kMaxTemplateFileBytes) return fail(too_large, 0);
      text.append(buf, static_cast<std::size_t>(n));
    }
    if (!text::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8", 0);
    return text;
  } catch (const std::bad_alloc&) {
    return fail(os_error_text(ENOMEM), ENOMEM);
  }
}

}  // namespace tarn::quill
