#pragma once
// The size and pointer rules of the still capture, and the capture from any still-capture source.

#include <cstdint>
#include <optional>

#include "platform/still_capture.h"
#include "screen/screen_capture.h"

namespace lf {

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The screen scaled down (never up) to fit the box, keeping its aspect ratio; each side at least 1.
PictureSize capture_size(uint32_t screen_width, uint32_t screen_height, uint16_t max_width,
                         uint16_t max_height);

// A pointer coordinate across a screen side of `size` pixels, clamped to the screen, as 0..65535.
uint16_t pointer_unit(int64_t coordinate, uint32_t size);

std::optional<ScreenCapture> capture_screen_from(StillCapture& source, uint16_t max_width,
                                                 uint16_t max_height);

}  // namespace lf
