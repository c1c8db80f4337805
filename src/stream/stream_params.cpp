/*
 * Derives a stream's fixed rates and output picture size from the phone's request, and maps
 * pointer coordinates onto the phone's 0..65535 scale.
 */
#include "stream/stream_params.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lf {
namespace {

uint32_t output_side(uint32_t source, double scale) {
  const double v = std::trunc(static_cast<double>(source) * scale);
  int64_t n = 0;
  if (!std::isnan(v))
    n = static_cast<int64_t>(std::clamp(v, 0.0, double{std::numeric_limits<uint32_t>::max()}));
  // An odd side drops one pixel and anything under 16 becomes 16. A NaN product counts as 0, so it
  // also yields 16.
  n -= n % 2;
  return static_cast<uint32_t>(std::max<int64_t>(n, 16));
}

}  // namespace

StreamRates stream_rates(const StreamRequest& request) {
  const uint32_t fps = std::clamp<uint32_t>(request.fps, 5, 60);
  const uint32_t kbps = std::clamp<uint32_t>(request.bitrate_kbps, 500, 20000);
  // The interval is whole milliseconds, e.g. 30 fps gives 33.
  return StreamRates{fps, kbps, 1000 / fps};
}

OutputSize output_size(uint32_t source_width, uint32_t source_height, const StreamRequest& request) {
  const double box_width = std::max<uint32_t>(request.max_width, 320);
  const double box_height = std::max<uint32_t>(request.max_height, 240);
  const double sx = box_width / source_width;
  const double sy = box_height / source_height;
  // A zero source side gives an infinite ratio, so min takes the other side's, and the cap below
  // keeps the scale at most 1. Example: 2560x1440 into 1280x720 scales by 0.5, giving 1280x720.
  double scale = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
  scale = std::min(scale, 1.0);
  return OutputSize{output_side(source_width, scale), output_side(source_height, scale)};
}

uint16_t cursor_axis(int64_t pointer, int64_t origin, int64_t size) {
  const int64_t w = size < 2 ? 1 : size;
  const int64_t d = std::clamp<int64_t>(pointer - origin, 0, w - 1);
  // Clamped onto the side, then spread over 0..65535. Pointer 960 on a 1920-wide side at origin 0
  // gives 32784, and the last pixel, 1919, gives 65535. Sides under 2 always give 0.
  return static_cast<uint16_t>(d * 65535 / std::max<int64_t>(w - 1, 1));
}

}  // namespace lf
