/*
 * Packs the HelloReply payload: 16 id bytes, a length byte, the name cut on a character boundary,
 * then the flag.
 */
#include "protocol/hello_reply.h"

#include "protocol/wire.h"

namespace lf {

std::vector<uint8_t> build_hello_reply(std::span<const uint8_t, 16> server_id, std::string_view device_name,
                                       uint8_t hello_flag) {
  const std::string_view name = utf8_prefix(device_name, 255);
  WireWriter w(18 + name.size());
  w.bytes(server_id).u8(static_cast<uint8_t>(name.size())).text(name).u8(hello_flag);
  return w.take();
}

}  // namespace lf
