#pragma once
// The notification-area icon with its popup menu (Shell_NotifyIconW and a popup menu on Windows).
// A backend shows the icon and reports clicks on it and choices in its menu; it never acts on them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace lf {

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Pressed, Released };

// Something the pointer did on the icon; x and y are screen coordinates where the panel knows them.
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Released;
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const TrayIconEvent&) const = default;
};

// The menu item the user chose, by the identifier it was created with.
struct TrayMenuEvent {
  std::string id;
  bool operator==(const TrayMenuEvent&) const = default;
};

// The icon was not (or is no longer) in a panel after it was created, for example because the panel
// refused a later registration.
struct TrayIconNotShown {
  IoError error;
};

using TrayEvent = std::variant<TrayIconEvent, TrayMenuEvent, TrayIconNotShown>;

// Called on the backend's own thread; the receiver hands the event on to its own thread.
using TrayEventSink = std::function<void(TrayEvent)>;

// width * height pixels, rows top-down, RGBA with straight alpha.
struct TrayImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The icon image from RGBA pixels; an error when the pixels do not fill width * height or a side is 0.
Result<TrayImage> make_tray_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);

struct TrayMenuItem {
  std::string id;  // what a TrayMenuEvent carries
  std::string label;
};

struct TrayIconOptions {
  std::string app_id;  // a stable name of the program for the panel's own settings
  std::string tooltip;
  TrayImage icon;
  std::vector<TrayMenuItem> menu;  // in order, all enabled
};

// The icon in the panel; dropping it takes the icon out of the panel.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// What create gives: the icon object, and why the icon is not in a panel when it is not.
struct TrayIconStart {
  std::unique_ptr<TrayIcon> icon;  // none when the backend could not start at all
  std::optional<IoError> error;    // set whenever the icon is not in a panel now
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  // Shows the icon. With no panel to take it yet, the object (when there is one) keeps waiting and
  // shows the icon once a panel appears.
  virtual TrayIconStart create(TrayIconOptions options, TrayEventSink sink) = 0;
};

// A StatusNotifierItem on the session bus at `bus_address` (a D-Bus address; empty means no bus).
std::unique_ptr<TrayFacility> status_notifier_tray(std::string bus_address);

// The same on the session bus that DBUS_SESSION_BUS_ADDRESS names when create is called.
TrayFacility& session_tray();

}  // namespace lf
