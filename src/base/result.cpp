/*
 * Turns an errno value into an IoError: a kind from a small switch and the system's message
 * followed by the number.
 */
#include "base/result.h"

#include <cstring>

namespace lf {

namespace {
ErrorKind kind_of(int err) {
  switch (err) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EAGAIN: return ErrorKind::WouldBlock;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    case EINVAL: return ErrorKind::InvalidInput;
    default: return ErrorKind::Other;
  }
}
}  // namespace

IoError IoError::from_errno(int err) {
  char buf[256];
  // The returned pointer is used, which may or may not point into buf; codes not listed in kind_of
  // map to Other.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return IoError{kind_of(err), std::string(msg) + " (os error " + std::to_string(err) + ")"};
}

}  // namespace lf
