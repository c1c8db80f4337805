/*
 * Finds the IPv4 address of the interface carrying the default route: it scans /proc/net/route for
 * that interface's name, then matches it against the addresses getifaddrs lists. Any step that
 * finds nothing yields "?".
 */
#include "net/local_ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace lf {

namespace {

// The interface that carries the default route, from /proc/net/route.
std::string default_route_interface() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags_hex, refcnt, use, metric, mask;
    // Lines with fewer than eight fields are skipped.
    if (!(fields >> iface >> destination >> gateway >> flags_hex >> refcnt >> use >> metric >> mask))
      continue;
    const unsigned long flags = std::stoul(flags_hex, nullptr, 16);
    // Destination and mask both zero mark a default route; flags are hex, so 0003 gives 3, whose
    // low bit says the route is up.
    if (destination == "00000000" && mask == "00000000" && (flags & 0x1 /* RTF_UP */)) return iface;
  }
  return {};
}

}  // namespace

std::vector<AdapterAddress> adapter_addresses() {
  std::vector<AdapterAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    const int family = it->ifa_addr->sa_family;
    // IPv6 entries are kept with ipv4 false, so local_ip_text passes over them.
    if (family != AF_INET && family != AF_INET6) continue;
    AdapterAddress a;
    a.adapter = it->ifa_name ? it->ifa_name : "";
    if (family == AF_INET) {
      a.ipv4 = true;
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      // The bytes stay in network order, so v4[0] is the first dotted number.
      std::memcpy(a.v4, &sin->sin_addr.s_addr, 4);
    }
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

std::string local_ip_text() {
  const std::string iface = default_route_interface();
  if (iface.empty()) return "?";
  for (const auto& a : adapter_addresses()) {
    if (a.ipv4 && a.adapter == iface) {
      return std::to_string(a.v4[0]) + "." + std::to_string(a.v4[1]) + "." + std::to_string(a.v4[2]) + "." +
             std::to_string(a.v4[3]);
    }
  }
  return "?";
}

}  // namespace lf
