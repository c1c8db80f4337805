#pragma once
// Desktop duplication: the monitors attached to the desktop and a running copy of one of them, shaped
// like DXGI output duplication (enumerate outputs, duplicate one, acquire frames with a time-out; an
// acquired frame is held until the next acquire).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/hresult.h"
#include "platform/screen_image.h"

namespace lf {

namespace hr {
inline constexpr uint32_t kDxgiNotFound = 0x887A0002;     // DXGI_ERROR_NOT_FOUND
inline constexpr uint32_t kDxgiAccessLost = 0x887A0026;   // DXGI_ERROR_ACCESS_LOST
inline constexpr uint32_t kDxgiWaitTimeout = 0x887A0027;  // DXGI_ERROR_WAIT_TIMEOUT
// DXGI_ERROR_DEVICE_REMOVED; here: the display's connection broke, so it will not come back.
inline constexpr uint32_t kDisplayLost = 0x887A0005;
}  // namespace hr

// A monitor's rectangle in desktop coordinates (the primary monitor's top-left corner at 0,0).
struct DesktopArea {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DesktopArea&) const = default;
};

class Duplication {
 public:
  virtual ~Duplication() = default;
  // Waits at most `timeout_ms` for the monitor to change. A new picture is lent in place, not copied:
  // it stays valid until the next call or the duplication's end. None means nothing changed in time.
  // Fails with kDxgiAccessLost when the desktop's configuration changed, and with kDisplayLost once
  // the display's connection has broken.
  virtual HResult<std::optional<ScreenImage>> acquire_frame(uint32_t timeout_ms) = 0;
};

using DuplicationPtr = std::unique_ptr<Duplication>;

class DuplicationBackend {
 public:
  virtual ~DuplicationBackend() = default;
  // The monitors attached to the desktop, in the order the system lists them.
  virtual HResult<std::vector<DesktopArea>> list_monitors() = 0;
  // Duplicates the monitor with this rectangle (one from list_monitors). Both fail with kDisplayLost
  // when the connection broke on the way.
  virtual HResult<DuplicationPtr> duplicate(const DesktopArea& monitor) = 0;
};

// The display that DISPLAY names (X11). Safe to use from several threads; each duplication has its
// own connection.
DuplicationBackend& desktop_duplication();

}  // namespace lf
