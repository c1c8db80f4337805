#include "screen/screen_capture.h"

namespace lf {

// Replaced by the X11 still capture.
std::optional<ScreenCapture> capture_screen(uint16_t, uint16_t) { return std::nullopt; }

}  // namespace lf
