/*
 * Creates a network namespace with loopback up, either for the calling thread or for a thread that
 * runs a body inside it; each failure comes back as text naming the step that failed.
 */
#include "support/netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace lf::test {

std::string enter_private_netns() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  // The flags are read first so that IFF_UP is added to lo's existing flags.
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    error = std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) error = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
  }
  close(fd);
  return error;
}

std::string in_private_netns(const std::function<void()>& body) {
  std::string failure;
  // Only the new thread changes namespace; the caller stays in its own.
  std::thread([&] {
    failure = enter_private_netns();
    if (failure.empty()) body();
  }).join();
  return failure;
}

}  // namespace lf::test
