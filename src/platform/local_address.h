#pragma once
// The machine's addresses on the local network.

#include <optional>
#include <string>
#include <vector>

namespace lf::platform {

// The IPv4 address (dotted) of the interface that carries the default route.
std::optional<std::string> default_route_ipv4();

struct NetworkAdapter {
  std::string name;
  std::vector<std::string> ipv4;  // dotted addresses
};

// Every interface with its IPv4 addresses, loopback included, in the system's order.
std::vector<NetworkAdapter> network_adapters();

}  // namespace lf::platform
