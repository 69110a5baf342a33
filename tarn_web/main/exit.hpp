// The end of the process. The database workers are never told to stop, so the process must not run static
// destructors under them: it flushes the console, lets the log worker store the records queued so far (one
// round trip, waiting at most about two seconds) and ends without static destruction.
// Called on the main thread; never returns.
#pragma once

namespace tarn::web {

[[noreturn]] void end_process(int status);

}  // namespace tarn::web
