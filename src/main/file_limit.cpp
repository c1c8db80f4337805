#include "main/file_limit.h"

#include <sys/resource.h>

namespace lf {

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);  // a refusal keeps the old limit, which still works
}

}  // namespace lf
