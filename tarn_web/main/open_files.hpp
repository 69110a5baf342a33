// The process's limit of open descriptors. The usual soft limit (1,024) is far below what a server with
// many idle keep-alive connections needs, and below the hard limit the system allows: so at start the soft
// limit goes up to the hard one, as servers commonly do. The web server caps its connections by whatever
// limit is then in force. Called once, on the main thread, before anything else runs.
#pragma once

namespace tarn::web {

// Raises the soft limit of open files to the hard limit; a limit that cannot be raised is left as it is.
void raise_open_file_limit();

}  // namespace tarn::web
