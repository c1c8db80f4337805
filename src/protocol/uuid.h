#pragma once
// Ids as 16 raw bytes on the wire and as hyphenated lower-case UUID text elsewhere.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lf {

using IdBytes = std::array<uint8_t, 16>;

// Accepts the hyphenated form, 32 plain hex digits, the braced form and the URN form, in any
// letter case.
std::optional<IdBytes> parse_uuid(std::string_view text);
// The 16 bytes of a server id, or 16 zero bytes when the text is not a UUID.
IdBytes server_id_bytes(std::string_view text);
// 8-4-4-4-12 lower-case hex digits.
std::string uuid_text(std::span<const uint8_t, 16> bytes);

}  // namespace lf
