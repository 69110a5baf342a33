// The four databases at start. Their keys are checked, then each file is opened (made when missing), keyed
// and readied (its tables made, or upgraded to this program's version) and its worker started, and the
// searches' readers of the resource and video databases opened, before anything listens: a key of the wrong
// form, a wrong key for an existing file, a file that cannot be opened or one a newer program upgraded is
// refused at start with its message, never found by the first request that needs the database, which would
// end the process. A stop signal that comes while an opening waits for another program holding its file ends
// the opening at once, and the start with it.
// Called once, by the main routine on the main thread, after `set_opening_stop`.
#pragma once

#include <expected>
#include <string>

namespace tarn::web {

// Why the databases are not all open: the message of the first refusal, "<KEY VARIABLE> must be 32 ASCII
// letters and digits" or "Failed to open <file>: <the engine's or the system's error, or the newer version
// found>"; or, `stopped`, "The start was stopped while waiting for <file>, which another program holds".
struct DatabasesNotOpen {
  std::string message;
  bool stopped = false;
};

std::expected<void, DatabasesNotOpen> open_databases();

}  // namespace tarn::web
