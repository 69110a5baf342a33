// The console of the program: the lines it prints on standard output, and the stop loop that reads standard
// input until the operator types "tarn_web stop" or the process receives SIGINT or SIGTERM (the console's
// way to say the same).
//
// Thread contract: `block_stop_signals` runs on the main thread before any other thread exists; the stop loop
// runs on the main thread alone, which it blocks. `print_line` and `stop_signal_pending` may be called from
// any thread.
#pragma once

#include <string_view>

namespace tarn::web {

// Writes the line and a line break to standard output at once, in one write.
void print_line(std::string_view line);

// True when the line, without its surrounding Unicode white space, is exactly "tarn_web stop". A line that is
// not valid UTF-8 never is.
bool is_stop_command(std::string_view line);

// Keeps SIGINT and SIGTERM from every thread started afterwards, so that only the stop loop receives them, and
// ignores SIGPIPE (a client or a console that went away is a failed write, not the end of the process).
void block_stop_signals();

// Whether SIGINT or SIGTERM has come and waits to be read by the stop loop; it stays waiting. Any thread may
// ask, once `block_stop_signals` has run: a start still opening its databases gives up on a stop.
bool stop_signal_pending();

// Prints the prompt and reads a line, again and again, until the stop command or a stop signal; then prints
// "Please wait web server to stop" and returns. At the end of standard input it stops reading (without
// prompting again) and waits for a signal alone.
void wait_for_stop();

}  // namespace tarn::web
