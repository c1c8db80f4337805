#pragma once
// The discovery datagrams ("RPD1", a kind byte) and the reply that main builds once.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lf {

inline constexpr size_t kDiscoveryRequestMin = 5;
inline constexpr size_t kDiscoveryRequestMax = 64;

// "RPD1", 2, the server id bytes, u16 port, 1, u8 n, the name cut to 255 bytes on a
// character boundary.
std::vector<uint8_t> build_discovery_reply(std::span<const uint8_t, 16> server_id, uint16_t port,
                                           std::string_view device_name);

// True for a datagram of 5 to 64 bytes that opens with "RPD1" and the request kind.
bool is_discovery_request(std::span<const uint8_t> datagram);

}  // namespace lf
