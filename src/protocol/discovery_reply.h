#pragma once
// The datagram that answers a discovery request: built once at start-up.

#include <cstdint>
#include <vector>

#include "store/config.h"

namespace lf {

// "RPD1", kind 2, the 16 server-id bytes (zeros when server_id is no UUID), the port (u16 LE),
// the hello flag 1, the name length and the device name cut to 255 bytes on a character boundary.
std::vector<uint8_t> build_discovery_reply(const Config& config);

}  // namespace lf
