#include "net/listener.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/connection.h"
#include "net/connection_limits.h"
#include "platform/broken_pipe.h"
#include "store/log.h"

namespace lf {

Result<UniqueFd> bind_listener(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail_errno(errno);
  // Lets a restart bind while old connections linger in TIME_WAIT; a live listener still
  // holds the port against a second one.
  const int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 128) != 0)
    return fail_errno(errno);
  return fd;
}

uint16_t bound_port(int listen_fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

void accept_loop(int listen_fd, SharedStatePtr shared, TlsServerConfig config) {
  platform::fail_writes_on_broken_pipe();
  for (;;) {
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      pause_after_failed_accept(errno);  // failed accepts are dropped silently
      continue;
    }
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    if (const auto took = shared->strangers.try_take(address); took != StrangerSlots::Take::Taken) {
      ::close(fd);  // too many connections that have not authenticated yet
      log_stranger_line(*shared, refused_line(peer, took, shared->strangers));
      continue;
    }
    if (!start_detached_thread(
            [fd, address, shared, config] { connection_thread(fd, address, shared, config); },
            kConnectionStackBytes)) {
      shared->strangers.give_back(address);
      ::close(fd);  // no thread for it: the phone sees the connection drop
    }
  }
}

Result<void> serve(SharedStatePtr shared, TlsServerConfig config) {
  auto fd = bind_listener(shared->port);
  if (!fd) return std::unexpected(fd.error());
  accept_loop(fd->get(), std::move(shared), std::move(config));
}

}  // namespace lf
