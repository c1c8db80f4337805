#pragma once
// Failures are values: every operation that can fail returns Result<T>.

#include <cerrno>
#include <expected>
#include <string>

namespace lf {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  AddrInUse,
  InvalidData,
  InvalidInput,
  UnexpectedEof,
  WriteZero,
  TimedOut,
  WouldBlock,
  Interrupted,
  Other,
};

struct IoError {
  ErrorKind kind = ErrorKind::Other;
  std::string text;

  // The system's message followed by " (os error N)", as connection log lines show it.
  static IoError from_errno(int err);
};

template <typename T>
using Result = std::expected<T, IoError>;

// Shorthand for returning a failure.
inline std::unexpected<IoError> fail(ErrorKind kind, std::string text) {
  return std::unexpected(IoError{kind, std::move(text)});
}
inline std::unexpected<IoError> fail_errno(int err) {
  return std::unexpected(IoError::from_errno(err));
}

}  // namespace lf
