#pragma once
// The server id as the 16 bytes that hello replies and discovery replies carry.

#include <string_view>

#include "store/uuid.h"

namespace lf {

// 16 zero bytes when the text is not a UUID.
inline Uuid server_id_bytes(std::string_view text) {
  return parse_uuid(text).value_or(Uuid{});
}

}  // namespace lf
