#pragma once
// The still capture of the primary screen (GDI's GetSystemMetrics / StretchBlt source / GetCursorPos),
// in desktop coordinates: the primary monitor's top-left corner is 0,0.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/screen_image.h"

namespace lf {

struct DesktopPoint {
  int32_t x = 0;
  int32_t y = 0;
};

class StillCapture {
 public:
  virtual ~StillCapture() = default;
  // Reads the whole primary screen at full size; none when there is no screen or the read fails. The
  // view stays valid until the next call on this object.
  virtual std::optional<ScreenImage> read_primary_screen() = 0;
  // The pointer position; none when it cannot be read.
  virtual std::optional<DesktopPoint> cursor_position() = 0;
  // Whether the last successful read came through shared memory rather than a copy over the connection.
  virtual bool read_shared_memory() const { return false; }
};

struct StillCaptureRelease {
  void operator()(StillCapture* capture) const;
};
using StillCapturePtr = std::unique_ptr<StillCapture, StillCaptureRelease>;

// A capture of the display that DISPLAY names. Captures are lent from a process-wide pool, one per
// caller at a time, so that the connection and the shared-memory image are made once rather than
// per picture; a capture whose display went away is dropped, not lent again. Null without a display.
StillCapturePtr open_still_capture();

}  // namespace lf
