// The four databases at start. Their keys are checked, then each file is opened (made when missing), keyed
// and readied and its worker started, and the searches' readers of the resource and video databases
// opened, before anything listens: a key of the wrong form, a wrong key for an existing file or a file that
// cannot be opened is refused at start with its message, never found by the first request that needs the
// database, which would end the process.
// Called once, by the main routine on the main thread.
#pragma once

#include <expected>
#include <string>

namespace tarn::web {

// The message of the first refusal: "<KEY VARIABLE> must be 32 ASCII letters and digits" or
// "Failed to open <file>: <the engine's or the system's error>".
std::expected<void, std::string> open_databases();

}  // namespace tarn::web
