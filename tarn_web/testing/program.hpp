// Test support: the real tarn_web program, started in a temporary working folder on a free loopback port, with
// its standard input, output and error on pipes. A test writes console lines, sends signals, waits for output
// lines and drives the server with `HttpClient` (http_client.hpp).
//
//   tarn::web::testing::Program program;           // started and listening
//   auto reply = program.client().get("/vod/detail/?id=x");
//   program.stop();                                // "tarn_web stop", waits for the exit
//
// Files the program should find at start (templates, databases) go into the folder first:
//   tarn::testing::TempDir dir;  write_file(dir.path() / "templates/default/statics/a.css", "…");
//   Program program({.dir = dir.path()});
//
// Thread contract: one object per test; two threads of its own collect the output. The destructor kills a
// program still running (SIGKILL) and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tarn_web/testing/http_client.hpp"
#include "util/testing/subprocess.hpp"

namespace tarn::web::testing {

using namespace std::chrono_literals;

// Waits in these tests are bounds for a program that hangs, not timings: a passing run never reaches them.
inline constexpr std::chrono::milliseconds patience = 120s;

struct OpenFileLimit {
  unsigned soft = 0;
  unsigned hard = 0;
};

struct ProgramOptions {
  // The working folder; a fresh temporary one (removed afterwards) when empty.
  std::filesystem::path dir{};
  // Arguments after the program path. Unless `own_port` is set, "--port <free port>" is appended.
  std::vector<std::string> args{};
  bool own_port = false;
  // Added to the inherited environment; TARN_LOG_STYLE=never and TARN_LOG=tarn are set unless given here.
  std::vector<std::pair<std::string, std::string>> env{};
  // Wait until the port accepts connections before the constructor returns.
  bool wait_listening = true;
  // The program's limits of open files (RLIMIT_NOFILE), when given.
  std::optional<OpenFileLimit> open_file_limit{};
  // The user the program runs as, with the group of the same number and no other groups, when given: file
  // modes bind it as they do not bind root, which the tests may run as. Setting it needs root.
  std::optional<uid_t> user{};
};

class Program {
 public:
  explicit Program(ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  HttpClient client() const { return HttpClient(port_); }

  // Writes `line` and a line break to the program's standard input.
  void send_line(std::string_view line);
  // Writes the bytes as they are.
  void send_input(std::string_view bytes);
  void close_input();
  void signal(int number);

  // Waits until a whole line of standard output (or error) equals `line` / contains `text`; false when the
  // program ended or `patience` ran out first.
  bool wait_for_output_line(std::string_view line, int count = 1);
  bool wait_for_error_text(std::string_view text);
  std::vector<std::string> output_lines() const;
  std::string error_text() const;

  // Waits for the exit; the exit status, or -1 when a signal ended it (or it did not end in time).
  int wait_exit();
  bool running();
  // "tarn_web stop", then `wait_exit`.
  int stop();

  // True once 127.0.0.1:<port> accepts a connection; false when the program ended first.
  bool wait_listening();

  // The program's resident memory (VmRSS) in bytes, read now.
  std::size_t resident_memory() const;

 private:
  void start(const ProgramOptions& options);
  // Kills a program still running and forgets its output.
  void reset();
  void collect(int fd, bool is_output);

  std::optional<tarn::testing::TempDir> own_dir_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> exit_status_;
  std::thread output_reader_;
  std::thread error_reader_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> output_lines_;
  std::string output_partial_;
  std::string error_text_;
  int streams_open_ = 0;
};

// Creates the parent folders and writes the file.
void write_file(const std::filesystem::path& path, std::string_view content);

// A loopback port that nothing listens on at the moment of asking.
std::uint16_t free_port();

}  // namespace tarn::web::testing
