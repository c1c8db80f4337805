#include "net/socket_hangup.h"

#include <sys/socket.h>

namespace lf {

void SocketHangup::end() {
  std::lock_guard guard(lock_);
  ended_.store(true, std::memory_order_release);
  // A socket the peer already reset may refuse; the connection ends either way.
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_RDWR);
}

void SocketHangup::detach() {
  std::lock_guard guard(lock_);
  fd_ = -1;
}

IoError SocketHangup::ended_error() {
  return IoError{ErrorKind::Other, "disconnected by this PC"};
}

}  // namespace lf
