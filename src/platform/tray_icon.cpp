/*
 * Checks raw RGBA pixels against the stated size and wraps them as a tray icon image.
 */
#include "platform/tray_icon.h"

namespace lf {

Result<TrayImage> make_tray_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return fail(ErrorKind::InvalidInput, "the icon has no pixels");
  // Widened to size_t before multiplying, so a 16 x 16 icon needs exactly 1024 bytes.
  if (rgba.size() != static_cast<size_t>(width) * height * 4)
    return fail(ErrorKind::InvalidInput,
                "the icon's pixels do not fill " + std::to_string(width) + " x " + std::to_string(height));
  return TrayImage{width, height, std::move(rgba)};
}

}  // namespace lf
