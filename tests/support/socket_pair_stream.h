#pragma once
// Both ends of a connected Unix socket pair as ByteStreams, for driving a session from a test.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "protocol/byte_stream.h"

namespace lf {

class SocketPairStream final : public ByteStream {
 public:
  explicit SocketPairStream(int fd) : fd_(fd) {}
  SocketPairStream(SocketPairStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketPairStream& operator=(SocketPairStream&&) = delete;
  ~SocketPairStream() override { close(); }

  // A read that waits longer fails with a time-out, as the server's sockets do.
  void set_read_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Ends both directions: the peer reads end of stream.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Result<size_t> read_some(std::span<uint8_t> out) override {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(ErrorKind::TimedOut, "timed out");
      return fail_errno(errno);
    }
    return static_cast<size_t>(n);
  }
  Result<size_t> write_some(std::span<const uint8_t> data) override {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) return fail_errno(errno);
    return static_cast<size_t>(n);
  }
  Result<void> flush() override { return {}; }

 private:
  int fd_ = -1;
};

inline std::pair<SocketPairStream, SocketPairStream> make_socket_pair() {
  int fds[2] = {-1, -1};
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  return {SocketPairStream(fds[0]), SocketPairStream(fds[1])};
}

}  // namespace lf
