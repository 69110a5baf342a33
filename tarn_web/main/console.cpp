#include "tarn_web/main/console.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/misc/fatal.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view prompt = "Input `tarn_web stop` to stop web server";
constexpr std::string_view stop_command = "tarn_web stop";

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a console that went away takes the line with it
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void print_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_all(STDOUT_FILENO, text);
}

bool is_stop_command(std::string_view line) { return text::is_valid_utf8(line) && text::trim(line) == stop_command; }

void block_stop_signals() {
  sigset_t set = stop_signals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) fatal("cannot block SIGINT and SIGTERM");
  ::signal(SIGPIPE, SIG_IGN);
}

bool stop_signal_pending() {
  // Blocked in every thread, a signal sent to the process stays pending on it until the stop loop reads it.
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

void wait_for_stop() {
  sigset_t set = stop_signals();
  int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signals < 0) fatal("cannot receive SIGINT and SIGTERM");
  bool input_open = true;
  bool stop = false;
  std::string pending;  // input read but not yet ended by a line break
  print_line(prompt);
  while (!stop) {
    pollfd waits[2] = {{signals, POLLIN, 0}, {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fatal("cannot wait for the console");
    }
    if (waits[0].revents & POLLIN) break;
    if (!waits[1].revents) continue;
    char chunk[4096];
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // The end of input (a service manager, a container, CI): a last unfinished line still counts; then the
      // program stops reading and serves on until a signal.
      input_open = false;
      stop = is_stop_command(pending);
      continue;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos && !stop; end = pending.find('\n')) {
      stop = is_stop_command(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
      if (!stop) print_line(prompt);
    }
  }
  ::close(signals);
  print_line("Please wait web server to stop");
}

}  // namespace tarn::web
