#include "protocol/discovery_reply.h"

#include <cstring>

#include "protocol/frame.h"
#include "protocol/server_id.h"
#include "protocol/wire.h"

namespace lf {

namespace {
constexpr uint8_t kMagic[4] = {'R', 'P', 'D', '1'};
}

std::vector<uint8_t> build_discovery_reply(const Config& config) {
  const std::string_view name = utf8_prefix(config.device_name, 255);
  const Uuid id = server_id_bytes(config.server_id);
  WireWriter w(25 + name.size());
  w.bytes(kMagic).u8(DiscoveryKind::DiscoveryReply).bytes(id).u16(config.port).u8(1);
  w.u8(static_cast<uint8_t>(name.size())).text(name);
  return w.take();
}

bool is_discovery_request(std::span<const uint8_t> datagram) {
  return datagram.size() >= kDiscoveryRequestMin && datagram.size() <= kDiscoveryRequestMax &&
         std::memcmp(datagram.data(), kMagic, 4) == 0 && datagram[4] == DiscoveryKind::DiscoveryRequest;
}

}  // namespace lf
