#pragma once
// The pairing QR code as a pixel image: one pixel per module and a 4-module quiet zone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lf::ui {

struct QrImage {
  int side = 0;               // modules + 8
  std::vector<uint8_t> rgba;  // side * side opaque pixels, white or black
};

inline constexpr int kQuietZone = 4;

// Level M, the smallest version that holds the text; none when the encoder refuses it.
std::optional<QrImage> qr_image(const std::string& text);

}  // namespace lf::ui
