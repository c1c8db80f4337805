#pragma once
// The HelloReply payload: server id, the PC name cut to 255 bytes, the hello flag.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lf {

std::vector<uint8_t> build_hello_reply(std::span<const uint8_t, 16> server_id, std::string_view device_name,
                                       uint8_t hello_flag);

}  // namespace lf
