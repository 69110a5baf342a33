// Where the sign-in and sign-out pages send a visitor afterwards: the `next` value of their query when it
// is a path on this site, and how such a path is written into a Location header. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn::web {

// `next` when it begins with "/", its second character is neither "/" nor "\", and it holds no control
// character (C0, DEL, C1); otherwise "/". An address with a scheme or one beginning "//" leaves the site.
std::string local_return_path(const std::optional<std::string>& next);

// `path` with blanks and every byte from 0x80 up percent-encoded (upper-case hex), "%" and everything else
// left as it is: a valid header value that names the same address.
std::string location_value(std::string_view path);

}  // namespace tarn::web
