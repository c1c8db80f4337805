/*
 * Writes a whole buffer to a descriptor by calling write() until nothing is left. The string_view
 * overload passes its bytes on unchanged.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace lf {

Result<void> write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    // A write that takes zero bytes would otherwise loop forever without progress.
    if (n == 0) return fail(ErrorKind::WriteZero, "failed to write whole buffer");
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace lf
