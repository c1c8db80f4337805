#pragma once
// The program's icon, drawn on demand as RGBA pixels.

#include <cstdint>
#include <vector>

namespace lf {

// size * size pixels, rows top-down, RGBA with straight alpha.
std::vector<uint8_t> render_app_icon(uint32_t size);

}  // namespace lf
