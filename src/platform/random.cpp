/*
 * Fills a buffer from getrandom, repeating short reads until every byte is written.
 */
#include "platform/random.h"

#include <sys/random.h>

namespace lf::platform {

Result<void> system_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // Calls cut short by a signal are retried.
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace lf::platform
