/*
 * Picks the default-route interface from the kernel route table, then reads addresses from
 * getifaddrs, for that interface alone or grouped by name for all.
 */
#include "platform/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lf::platform {

namespace {

// The interface of the first usable default route in /proc/net/route.
std::optional<std::string> default_route_interface() {
  std::ifstream in("/proc/net/route");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;  // header
  std::optional<std::string> best;
  unsigned long best_metric = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway;
    unsigned long flags = 0, refcnt = 0, use = 0, metric = 0, mask = 0;
    // Columns are Iface, Destination, Gateway, Flags (hex), RefCnt, Use, Metric and Mask (hex); a
    // line that does not parse is skipped.
    if (!(fields >> iface >> dest >> gateway >> std::hex >> flags >> std::dec >> refcnt >> use >> metric >>
          std::hex >> mask))
      continue;
    if (dest != "00000000" || mask != 0 || !(flags & RTF_UP)) continue;
    // The lowest metric wins and a tie keeps the earlier line: eth0 at 100 beats wlan0 at 600.
    if (!best || metric < best_metric) {
      best = iface;
      best_metric = metric;
    }
  }
  return best;
}

std::string dotted(const sockaddr* addr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  return text;
}

}  // namespace

std::optional<std::string> default_route_ipv4() {
  auto iface = default_route_interface();
  if (!iface) return std::nullopt;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // The interface's first IPv4 entry in getifaddrs order is taken.
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && a->ifa_name && *iface == a->ifa_name) {
      out = dotted(a->ifa_addr);
      break;
    }
  }
  freeifaddrs(list);
  return out;
}

std::vector<NetworkAdapter> network_adapters() {
  std::vector<NetworkAdapter> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    auto it =
        std::find_if(out.begin(), out.end(), [&](const NetworkAdapter& n) { return n.name == a->ifa_name; });
    // getifaddrs may list an interface several times, so entries merge by name; one without IPv4
    // still appears with an empty list.
    if (it == out.end()) {
      out.push_back({a->ifa_name, {}});
      it = out.end() - 1;
    }
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) it->ipv4.push_back(dotted(a->ifa_addr));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace lf::platform
