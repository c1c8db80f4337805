#include "input/input_keys.h"

#include <array>

namespace lf {

namespace {
// Indexed by code - 1; zero where the mask has no bit.
constexpr std::array<uint8_t, 56> kNamedKeys = {
    0x1B, 0x09, 0x0D, 0x08, 0x2E, 0x26, 0x28, 0x25, 0x27, 0x24, 0x23, 0x21, 0x22, 0x20,  // 1-14
    0x2D, 0x14, 0x2C, 0,    0,    0x11, 0x12, 0x10, 0x5B, 0,    0,    0,    0,    0,     // 15-28
    0,    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0,     // 29-42
    0,    0,    0,    0,    0,    0,    0,    0xB3, 0xB0, 0xB1, 0xB2, 0xAF, 0xAE, 0xAD,  // 43-56
};
}  // namespace

std::optional<uint16_t> key_code_to_key(uint16_t code) {
  if (code >= 1 && code <= 56) {
    if (((kNamedKeyMask >> (code - 1)) & 1) == 0) return std::nullopt;
    return kNamedKeys[code - 1];
  }
  if (code >= 0x100 && code <= 0x17F) {
    const uint16_t c = code & 0x7F;
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 0x20);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return c;
  }
  return std::nullopt;
}

}  // namespace lf
