#pragma once
// Synthetic NV12 pictures that change from one to the next like a busy screen: a drifting gradient,
// fine stripes and a bright block that moves across.

#include <cstdint>
#include <vector>

namespace lf::test {

inline void moving_nv12(uint32_t width, uint32_t height, uint32_t index, std::vector<uint8_t>& out) {
  out.resize(size_t{width} * height * 3 / 2);
  const uint32_t box = width / 8;
  const uint32_t box_x = (index * 7) % (width - box);
  const uint32_t box_y = (index * 3) % (height - box);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = out.data() + size_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v = 16 + (x + y + 2 * index) % 200;
      if ((y / 4) % 8 == 0) v = (x / 2 + index) % 2 ? 40 : 220;
      if (x >= box_x && x < box_x + box && y >= box_y && y < box_y + box) v = 235;
      row[x] = static_cast<uint8_t>(v);
    }
  }
  uint8_t* uv = out.data() + size_t{width} * height;
  for (uint32_t y = 0; y < height / 2; ++y) {
    for (uint32_t x = 0; x < width / 2; ++x) {
      uv[size_t{y} * width + 2 * x] = static_cast<uint8_t>(64 + (x + index) % 128);
      uv[size_t{y} * width + 2 * x + 1] = static_cast<uint8_t>(64 + (y * 2 + index) % 128);
    }
  }
}

}  // namespace lf::test
