#pragma once
// This machine's addresses as the window and the pairing URL show them.

#include <cstdint>
#include <string>
#include <vector>

namespace lf {

// One address of the machine as the local-address query lists it.
struct AdapterAddress {
  std::string adapter;
  bool ipv4 = false;
  uint8_t v4[4] = {0, 0, 0, 0};
};

// Every (adapter, address) pair in the query's order; empty when the query fails.
std::vector<AdapterAddress> adapter_addresses();

// The preferred local address (the default route's) in dotted form, or "?" when unknown.
std::string local_ip_text();

}  // namespace lf
