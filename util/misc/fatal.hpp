// The fatal report: a failed start-up step or a violated invariant ends the process at once, from any
// thread, without clean-up and without waiting for other threads.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace tarn {

// Writes "thread '<name>' failed at <file>:<line>:<column>:\n<message>" to standard error in one write and
// ends the process with exit code 101. The thread name is the one set with `set_thread_name`.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// Names the calling thread in fatal reports (threads without a name are reported as "<unnamed>").
void set_thread_name(std::string_view name);

// The report's message for a thread that could not be started: what it was for, and the system's error.
std::string thread_start_failure(std::string_view what, const std::system_error& error);

// Starts a detached operating-system thread running `body`. A thread the system refuses (no memory for its
// stack, too many threads) is a failed step: the fatal report, never an exception that would end the
// process in std::terminate or leave a request unanswered.
template <class Body>
void start_detached_thread(std::string_view what, Body&& body,
                           std::source_location where = std::source_location::current()) {
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error& error) {
    fatal(thread_start_failure(what, error), where);
  }
}

}  // namespace tarn
