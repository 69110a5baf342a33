#include "tarn_web/testing/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

extern char** environ;

namespace tarn::web::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool env_given(const ProgramOptions& options, std::string_view name) {
  return std::any_of(options.env.begin(), options.env.end(), [&](const auto& e) { return e.first == name; });
}

// Whether process `pid` holds the socket listening on loopback TCP `port`: another process may have taken
// the port meanwhile, and a connection to it would then reach that process instead.
bool listens_on(pid_t pid, std::uint16_t port) {
  std::string inode;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    auto colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inode = node;
  }
  if (inode.empty()) return false;
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(it->path(), link_ec).string() == wanted) return true;
  }
  return false;
}

}  // namespace

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::any(), 0));
  return acceptor.local_endpoint().port();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

Program::Program(ProgramOptions options) {
  if (options.dir.empty()) {
    own_dir_.emplace();
    dir_ = own_dir_->path();
  } else {
    dir_ = options.dir;
  }
  // Another process may take the free port between the asking and the bind: then the program starts again
  // on another one.
  for (int attempt = 1;; ++attempt) {
    start(options);
    if (!options.wait_listening || wait_listening()) return;
    bool port_taken = error_text().find("TCP Listener Error: ") != std::string::npos;
    if (!port_taken || options.own_port || attempt == 3) {
      std::string errors = error_text();
      reset();  // no process or reader thread outlives a constructor that throws
      throw std::runtime_error("tarn_web did not listen on port " + std::to_string(port_) + "; its errors:\n" + errors);
    }
    reset();
  }
}

void Program::reset() {
  if (running()) ::kill(pid_, SIGKILL);
  wait_exit();
  close_input();
  if (output_reader_.joinable()) output_reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
  std::lock_guard guard(lock_);
  exit_status_.reset();
  output_lines_.clear();
  output_partial_.clear();
  error_text_.clear();
}

void Program::start(const ProgramOptions& options) {
  // The program keeps serving when its standard input ends, so a test process that dies (a crash, a timeout)
  // would leave it running: it starts under a parent-death signal instead. setpriv execs it in place, so the
  // pid stays the program's.
  std::vector<std::string> args = {"/usr/bin/setpriv", "--pdeathsig", "KILL"};
  // setpriv sets the parent-death signal after the change of user, which would clear it.
  if (options.user) {
    const std::string id = std::to_string(*options.user);
    args.insert(args.end(), {"--reuid", id, "--regid", id, "--clear-groups"});
  }
  args.push_back("--");
  // The program raises its soft limit to the hard one, so the test's limits are set on the program itself
  // (this process keeps its own); prlimit too execs the program in place.
  if (const auto& limit = options.open_file_limit) {
    std::string both = std::to_string(limit->soft) + ":" + std::to_string(limit->hard);
    args.insert(args.end(), {"/usr/bin/prlimit", "--nofile=" + both, "--"});
  }
  args.push_back(TARN_WEB_PROGRAM);
  args.insert(args.end(), options.args.begin(), options.args.end());
  if (!options.own_port) {
    port_ = free_port();
    args.push_back("--port");
    args.push_back(std::to_string(port_));
  }
  std::vector<std::pair<std::string, std::string>> chosen = options.env;
  if (!env_given(options, "TARN_LOG")) chosen.emplace_back("TARN_LOG", "tarn");
  if (!env_given(options, "TARN_LOG_STYLE")) chosen.emplace_back("TARN_LOG_STYLE", "never");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::none_of(chosen.begin(), chosen.end(), [&](const auto& c) { return c.first == name; }))
      env.emplace_back(entry);
  }
  for (const auto& e : chosen) env.push_back(e.first + "=" + e.second);

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string cwd = dir_.string();
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The test runner may block signals in its threads; the program starts with none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + std::string(argv[0]));
  input_ = in[1];
  streams_open_ = 2;
  output_reader_ = std::thread([this, fd = out[0]] { collect(fd, true); });
  error_reader_ = std::thread([this, fd = err[0]] { collect(fd, false); });
}

Program::~Program() { reset(); }

void Program::collect(int fd, bool is_output) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard guard(lock_);
    if (n <= 0) {
      --streams_open_;
      changed_.notify_all();
      break;
    }
    if (is_output) {
      output_partial_.append(chunk, static_cast<std::size_t>(n));
      for (auto end = output_partial_.find('\n'); end != std::string::npos; end = output_partial_.find('\n')) {
        output_lines_.push_back(output_partial_.substr(0, end));
        output_partial_.erase(0, end + 1);
      }
    } else {
      error_text_.append(chunk, static_cast<std::size_t>(n));
    }
    changed_.notify_all();
  }
  ::close(fd);
}

void Program::send_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  send_input(text);
}

void Program::send_input(std::string_view bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(input_, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Program::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void Program::signal(int number) { ::kill(pid_, number); }

bool Program::wait_for_output_line(std::string_view line, int count) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, patience, [&] {
    return std::count(output_lines_.begin(), output_lines_.end(), line) >= count || streams_open_ == 0;
  }) && std::count(output_lines_.begin(), output_lines_.end(), line) >= count;
}

bool Program::wait_for_error_text(std::string_view text) {
  std::unique_lock guard(lock_);
  auto found = [&] { return error_text_.find(text) != std::string::npos; };
  return changed_.wait_for(guard, patience, [&] { return found() || streams_open_ == 0; }) && found();
}

std::vector<std::string> Program::output_lines() const {
  std::lock_guard guard(lock_);
  return output_lines_;
}

std::string Program::error_text() const {
  std::lock_guard guard(lock_);
  return error_text_;
}

bool Program::running() {
  if (exit_status_ || pid_ < 0) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

int Program::wait_exit() {
  if (exit_status_) return *exit_status_;
  {
    // Both pipes close when the process ends (the program starts no process of its own).
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, patience, [&] { return streams_open_ == 0; })) return -1;
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return -1;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *exit_status_;
}

int Program::stop() {
  send_line("tarn_web stop");
  return wait_exit();
}

bool Program::wait_listening() {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running() || error_text().find("TCP Listener Error: ") != std::string::npos) return false;
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
    if (!ec && listens_on(pid_, port_)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::size_t Program::resident_memory() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmRSS:")) continue;
    return std::stoull(line.substr(6)) * 1024;  // "VmRSS:     12345 kB"
  }
  throw std::runtime_error("no VmRSS for process " + std::to_string(pid_));
}

}  // namespace tarn::web::testing
