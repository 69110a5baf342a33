// Test support: re-runs this test binary as a child process for one test case, to watch a process end
// (a fatal report, a kill in the middle of writes) without taking the test runner down with it.
// Header-only; used by tests alone.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tarn::testing {

// Set in the child's environment; a child-only test case skips itself unless it is set.
inline constexpr const char* child_variable = "TARN_TEST_CHILD";

inline bool in_child() { return std::getenv(child_variable) != nullptr; }

struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of the child's standard output and error
};

// Starts this binary running only `test_name` ("Suite.Case"), with extra environment entries and the given
// working folder.
inline Child start_child(const std::string& test_name, const std::filesystem::path& cwd,
                         std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(child_variable) + "=1");
  for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=" + test_name;
  std::string cwd_text = cwd.string();
  char* argv[] = {exe.data(), filter.data(), nullptr};

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addchdir_np(&actions, cwd_text.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// Reads one line of the child's output; false at the end.
inline bool read_line(const Child& child, std::string& line) {
  line.clear();
  char c;
  while (read(child.output, &c, 1) == 1) {
    if (c == '\n') return true;
    line += c;
  }
  return !line.empty();
}

struct Finished {
  int exit_code = -1;  // -1 when killed by a signal
  std::string output;
  bool killed_at_limit = false;  // still running at the time limit, so killed
};

// Reads the child's output to its end and waits for it; a child still running `limit` after the call is
// killed (a guard against a hang, not a timing check).
inline Finished finish_child(Child& child, std::chrono::milliseconds limit = std::chrono::hours(24)) {
  Finished done;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{child.output, POLLIN, 0};
    int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 60000))) : 0;
    if (ready < 0) continue;  // EINTR
    if (ready == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      kill(child.pid, SIGKILL);
      done.killed_at_limit = true;
      break;
    }
    ssize_t n = read(child.output, buf, sizeof buf);
    if (n <= 0) break;
    done.output.append(buf, static_cast<std::size_t>(n));
  }
  close(child.output);
  int status = 0;
  waitpid(child.pid, &status, 0);
  done.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return done;
}

inline Finished run_child(const std::string& test_name, const std::filesystem::path& cwd,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
  Child child = start_child(test_name, cwd, std::move(env));
  return finish_child(child);
}

// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tarn-test-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarn::testing
