#pragma once
// The program's one place for Xlib's process-wide error handling and the desktop geometry that
// every X11 backend shares. Xlib keeps a single error handler and a single I/O-error handler per
// process; they are installed here once, and each connection the program opens is registered
// with what to do when it breaks, so that backends never chain handlers of their own.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct _XDisplay;

namespace lf::x11 {

using XDisplay = _XDisplay;

// Installs the handlers (and Xlib's thread support) once for the process; safe from any thread.
// Every function below calls it, so backends need not.
void install_handlers();

// Opens a connection to `name` ("" = the DISPLAY variable) and registers it: a protocol error
// on it is ignored unless an ErrorWatch traps it, and losing it calls `on_lost` (on the thread
// that found out) instead of ending the process. Null without a display.
XDisplay* open_display(const std::string& name, std::function<void()> on_lost = {});
// Unregisters and closes a display from open_display; nothing for null.
void close_display(XDisplay* dpy);
// Whether the connection of a display from open_display has broken.
bool display_lost(XDisplay* dpy);
// Whether the server offers XRandR monitors (1.5) and MIT-SHM, as found at open_display.
bool has_monitors(XDisplay* dpy);
bool has_shared_memory(XDisplay* dpy);

// What happens when a connection the program did not open through open_display (the window
// toolkit's own) breaks. It may end the process; it gets the display's name. Empty = Xlib's
// default. Called on the thread that found the loss.
void on_foreign_display_lost(std::function<void(const char* display_name)> rule);

// Records the X errors of one display on this thread while it lives. Watches nest; an inner
// watch's error counts for the outer one too.
class ErrorWatch {
 public:
  explicit ErrorWatch(XDisplay* dpy);
  ~ErrorWatch();
  ErrorWatch(const ErrorWatch&) = delete;
  ErrorWatch& operator=(const ErrorWatch&) = delete;

  // Waits until the server has handled every request so far; true when none failed.
  bool sync();
  // True while no error of the display was trapped (requests not yet handled may still fail).
  bool ok() const;
  // The first error code trapped, 0 for none.
  int error() const;

 private:
  XDisplay* dpy_;
  XDisplay* outer_display_;
  int outer_error_;
};

// An area in X (root window) coordinates.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect area;
  bool primary = false;
};

// The primary monitor: XRandR's primary one, else the first active one, else the whole screen;
// monitors are cut to the root window and those left empty do not count. Empty only when the
// root is.
Rect primary_area(std::span<const Monitor> monitors, int root_width, int root_height);

// The desktop as the program sees it. Desktop coordinates put the primary monitor's top-left
// corner at 0,0: desktop = X - primary.x/y.
struct DesktopLayout {
  Rect root;                      // the whole screen, at 0,0
  Rect primary;                   // from primary_area
  std::vector<Monitor> monitors;  // the active XRandR monitors as the server lists them, uncut
};

// Reads the layout now; none when the connection failed or the server refused.
std::optional<DesktopLayout> read_layout(XDisplay* dpy);

}  // namespace lf::x11
