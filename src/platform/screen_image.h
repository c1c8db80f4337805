#pragma once
// Screen pixels as read from the display, lent by the capture that read them.

#include <cstddef>
#include <cstdint>

namespace lf {

// 4 bytes per pixel (blue, green, red, unused), rows top-down; valid as long as its lender says.
struct ScreenImage {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;  // bytes from one row to the next
};

}  // namespace lf
