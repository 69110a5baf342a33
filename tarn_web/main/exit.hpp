// The end of the process. The database workers are never told to stop, so the process must not run static
// destructors under them: it flushes the console, lets the log worker store the records queued so far (one
// round trip, waiting at most about two seconds) and ends without static destruction.
// Called on the main thread; never returns.
#pragma once

#include <string_view>

namespace tarn::web {

[[noreturn]] void end_process(int status);

// A start that cannot go on, before the log database is known to be open: `message` on the error console,
// then the end with a failure status, without the log round trip.
[[noreturn]] void refuse_start(std::string_view message);

// A start told to stop before anything ran: `message` on the error console, then the end with the success
// status of a stop, without the log round trip.
[[noreturn]] void end_stopped_start(std::string_view message);

}  // namespace tarn::web
