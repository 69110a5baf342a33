// The four databases at start. Their keys are checked, then each file is opened (made when missing), keyed
// and readied (its tables made, or upgraded to this program's version) and its worker started, and the
// searches' readers of the resource and video databases opened, before anything listens: a key of the wrong
// form, a wrong key for an existing file, a file that cannot be opened or one a newer program upgraded is
// refused at start with its message, never found by the first request that needs the database, which would
// end the process.
// Called once, by the main routine on the main thread.
#pragma once

#include <expected>
#include <string>

namespace tarn::web {

// The message of the first refusal: "<KEY VARIABLE> must be 32 ASCII letters and digits" or
// "Failed to open <file>: <the engine's or the system's error, or the newer version found>".
std::expected<void, std::string> open_databases();

}  // namespace tarn::web
