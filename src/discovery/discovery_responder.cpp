#include "discovery/discovery_responder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "protocol/discovery_reply.h"

namespace lf {

Result<UniqueFd> bind_discovery_socket(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail_errno(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // No SO_REUSEADDR: a port held by another program must make this bind fail.
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) return fail_errno(errno);
  return fd;
}

void answer_discovery_requests(int fd, const std::vector<uint8_t>& reply) {
  uint8_t buf[kDiscoveryRequestMax];
  for (;;) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC makes the kernel report the datagram's real length, so an over-long request
    // (which Linux would otherwise cut silently) can be told apart and left unanswered.
    const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) continue;
    if (static_cast<size_t>(n) > sizeof buf) continue;
    if (!is_discovery_request(std::span<const uint8_t>(buf, static_cast<size_t>(n)))) continue;
    (void)sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
  }
}

void discovery_responder(std::vector<uint8_t> reply) {
  auto fd = bind_discovery_socket(kDiscoveryPort);
  if (!fd) {
    const std::string notice = "Descubrimiento desactivado (UDP " + std::to_string(kDiscoveryPort) +
                               "): " + fd.error().text + ". Se puede conectar por IP.\n";
    std::fwrite(notice.data(), 1, notice.size(), stdout);
    std::fflush(stdout);
    return;
  }
  answer_discovery_requests(fd->get(), reply);
}

}  // namespace lf
