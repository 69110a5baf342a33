#include "tarn_web/main/open_files.hpp"

#include <sys/resource.h>

namespace tarn::web {

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // A refusal (a hard limit above what the kernel allows) keeps the old limit: the server caps its
  // connections to it.
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace tarn::web
