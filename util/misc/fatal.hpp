// The fatal report: a failed start-up step or a violated invariant ends the process at once, from any
// thread, without clean-up and without waiting for other threads.
#pragma once

#include <source_location>
#include <string_view>

namespace tarn {

// Writes "thread '<name>' failed at <file>:<line>:<column>:\n<message>" to standard error in one write and
// ends the process with exit code 101. The thread name is the one set with `set_thread_name`.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// Names the calling thread in fatal reports (threads without a name are reported as "<unnamed>").
void set_thread_name(std::string_view name);

}  // namespace tarn
