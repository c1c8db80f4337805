#pragma once
// The HelloReply payload: server id, the PC name cut to 255 bytes, the hello flag.

#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/server_id.h"

namespace lf {

std::vector<uint8_t> build_hello_reply(const Uuid& server_id, std::string_view device_name,
                                       uint8_t hello_flag);

}  // namespace lf
