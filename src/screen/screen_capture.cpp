#include "screen/screen_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "screen/area_scale.h"
#include "screen/capture_rules.h"

namespace lf {
namespace {

uint32_t scaled_side(uint32_t side, double scale) {
  const double v = std::trunc(static_cast<double>(side) * scale);
  int64_t n = 0;
  if (!std::isnan(v)) {
    n = static_cast<int64_t>(std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                        static_cast<double>(std::numeric_limits<int32_t>::max())));
  }
  return static_cast<uint32_t>(std::max<int64_t>(n, 1));
}

}  // namespace

PictureSize capture_size(uint32_t screen_width, uint32_t screen_height, uint16_t max_width,
                         uint16_t max_height) {
  const double sx = static_cast<double>(max_width) / screen_width;
  const double sy = static_cast<double>(max_height) / screen_height;
  double scale = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
  scale = std::min(scale, 1.0);
  return PictureSize{scaled_side(screen_width, scale), scaled_side(screen_height, scale)};
}

uint16_t pointer_unit(int64_t coordinate, uint32_t size) {
  if (size == 0) return 0;
  const int64_t last = int64_t{size} - 1;
  const int64_t d = std::clamp<int64_t>(coordinate, 0, last);
  return static_cast<uint16_t>(d * 65535 / std::max<int64_t>(last, 1));
}

std::optional<ScreenCapture> capture_screen_from(StillCapture& source, uint16_t max_width,
                                                 uint16_t max_height) {
  const std::optional<ScreenImage> screen = source.read_primary_screen();
  if (!screen || screen->width == 0 || screen->height == 0 || screen->pixels == nullptr) return std::nullopt;
  const PictureSize size = capture_size(screen->width, screen->height, max_width, max_height);
  ScreenCapture capture;
  capture.width = size.width;
  capture.height = size.height;
  capture.pixels.resize(size_t{size.width} * size.height * 4);
  area_scale(screen->pixels, screen->width, screen->height, screen->stride, capture.pixels.data(), size.width,
             size.height);
  // Read after the copy; an unreadable pointer counts as the top-left corner.
  const DesktopPoint pointer = source.cursor_position().value_or(DesktopPoint{});
  capture.cursor_x = pointer_unit(pointer.x, screen->width);
  capture.cursor_y = pointer_unit(pointer.y, screen->height);
  return capture;
}

std::optional<ScreenCapture> capture_screen(uint16_t max_width, uint16_t max_height) {
  StillCapturePtr source = open_still_capture();
  if (!source) return std::nullopt;
  return capture_screen_from(*source, max_width, max_height);
}

}  // namespace lf
