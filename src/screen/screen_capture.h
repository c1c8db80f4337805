#pragma once
// A still picture of the primary screen, scaled down to fit a box, with the pointer.

#include <cstdint>
#include <optional>
#include <vector>

namespace lf {

struct ScreenCapture {
  std::vector<uint8_t> pixels;  // BGRA, rows top-down, width * height * 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t cursor_x = 0;
  uint16_t cursor_y = 0;
};

std::optional<ScreenCapture> capture_screen(uint16_t max_width, uint16_t max_height);

}  // namespace lf
