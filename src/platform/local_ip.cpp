/*
 * Turns the dotted addresses from the local-address query into byte form and gives the default
 * route's address as text.
 */
#include "platform/local_ip.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/local_address.h"

namespace lf {

std::vector<AdapterAddress> adapter_addresses() {
  std::vector<AdapterAddress> out;
  for (const auto& adapter : platform::network_adapters()) {
    for (const auto& text : adapter.ipv4) {
      in_addr addr{};
      if (inet_pton(AF_INET, text.c_str(), &addr) != 1) continue;
      AdapterAddress a;
      a.adapter = adapter.name;
      a.ipv4 = true;
      std::memcpy(a.v4, &addr.s_addr, 4);
      out.push_back(std::move(a));
    }
  }
  return out;
}

std::string local_ip_text() {
  return platform::default_route_ipv4().value_or("?");
}

}  // namespace lf
