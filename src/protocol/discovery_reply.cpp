/*
 * Builds the UDP discovery reply and recognises discovery requests; both start with the four-byte
 * magic followed by a kind byte.
 */
#include "protocol/discovery_reply.h"

#include <cstring>

#include "protocol/frame.h"
#include "protocol/wire.h"

namespace lf {

namespace {
constexpr uint8_t kMagic[4] = {'R', 'P', 'D', '1'};
}

std::vector<uint8_t> build_discovery_reply(std::span<const uint8_t, 16> server_id, uint16_t port,
                                           std::string_view device_name) {
  const std::string_view name = utf8_prefix(device_name, 255);
  // The 25 fixed bytes are magic 4, kind 1, id 16, port 2, the constant 1 and the name length 1,
  // with the name after them.
  WireWriter w(25 + name.size());
  w.bytes(kMagic).u8(DiscoveryKind::DiscoveryReply).bytes(server_id).u16(port).u8(1);
  w.u8(static_cast<uint8_t>(name.size())).text(name);
  return w.take();
}

bool is_discovery_request(std::span<const uint8_t> datagram) {
  // The size check runs first, so memcmp and datagram[4] stay within bounds.
  return datagram.size() >= kDiscoveryRequestMin && datagram.size() <= kDiscoveryRequestMax &&
         std::memcmp(datagram.data(), kMagic, 4) == 0 && datagram[4] == DiscoveryKind::DiscoveryRequest;
}

}  // namespace lf
