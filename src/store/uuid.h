#pragma once
// UUIDs as 16 bytes and as text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lf {

using Uuid = std::array<uint8_t, 16>;

// Lower-case hyphenated form (8-4-4-4-12).
std::string format_uuid(const Uuid& id);
// Accepts the hyphenated, the plain 32-digit, the braced and the URN form, in any letter case.
std::optional<Uuid> parse_uuid(std::string_view text);
// A random version-4 UUID from the system random source.
Uuid new_uuid_v4();

// The server id as the 16 bytes that hello and discovery replies carry; 16 zero bytes when
// the text is not a UUID.
inline Uuid server_id_bytes(std::string_view text) {
  return parse_uuid(text).value_or(Uuid{});
}

}  // namespace lf
