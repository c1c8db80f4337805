#include "protocol/discovery_reply.h"

#include "protocol/frame.h"
#include "protocol/wire.h"
#include "store/uuid.h"

namespace lf {

std::vector<uint8_t> build_discovery_reply(const Config& config) {
  const Uuid id = parse_uuid(config.server_id).value_or(Uuid{});
  const std::string_view name = utf8_prefix(config.device_name, 255);
  WireWriter w(25 + name.size());
  w.text("RPD1").u8(DiscoveryKind::DiscoveryReply).bytes(id).u16(config.port).u8(1);
  w.u8(static_cast<uint8_t>(name.size())).text(name);
  return w.take();
}

}  // namespace lf
