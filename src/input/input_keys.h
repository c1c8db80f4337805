#pragma once
// The protocol's key codes and the virtual keys they stand for.

#include <cstdint>
#include <optional>

namespace lf {

// Codes 1-56 that exist: bit n - 1 for code n.
inline constexpr uint64_t kNamedKeyMask = 0xFE01FFE079FFFFull;

// The virtual key of a KeyCode, or none for a code the table does not list.
std::optional<uint16_t> key_code_to_key(uint16_t code);

}  // namespace lf
