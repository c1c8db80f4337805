#include "net/socket_hangup.h"

#include <sys/socket.h>

namespace lf {

void SocketHangup::end() {
  std::lock_guard guard(lock_);
  ended_.store(true, std::memory_order_release);
  if (fd_ < 0) return;
  // Its close then resets the connection: what is still queued for the phone (the rest of a
  // download, say) is dropped rather than sent. A socket the peer already reset may refuse
  // either call; the connection ends either way.
  const linger reset{1, 0};
  (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  (void)::shutdown(fd_, SHUT_RDWR);
}

void SocketHangup::detach() {
  std::lock_guard guard(lock_);
  fd_ = -1;
}

IoError SocketHangup::ended_error() {
  return IoError{ErrorKind::Other, "disconnected by this PC"};
}

}  // namespace lf
