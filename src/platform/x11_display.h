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

// The connection lifecycle. The extension libraries keep process-wide records per extension and
// display, made on a display's first use of an extension and dropped when it closes, without a
// lock of their own (libXext even frees its Generic Event record, unlocked, when the last display
// that used it closes). So every open, with every extension query the backends need, and every
// close runs under one lock of this layer; later calls on an open display only look records up.
//
// Opens a connection to `name` ("" = the DISPLAY variable), registers it and asks the server for
// every extension below: a protocol error on it is ignored unless an ErrorWatch traps it, and
// losing it marks it lost instead of ending the process. Null without a display.
XDisplay* open_display(const std::string& name);
// Closes a display from open_display; nothing for null. A lost display is abandoned instead:
// after an I/O error Xlib keeps it locked for the thread that met the error, so a close (or any
// call) from another thread would wait for ever. Its memory is kept and it stays registered.
void close_display(XDisplay* dpy);
// Whether the connection of a display from open_display has broken. Once it has, no call may
// be made on it: its users let it go (close_display) and open a new one when they next need it.
bool display_lost(XDisplay* dpy);

// display_lost, and also true (marking it so) when the server has hung up a connection that no
// call has used since: a kept, idle connection learns of a restart of the server this way before
// the next call would fail. Costs one poll, no round trip.
bool connection_gone(XDisplay* dpy);

// What the server offered at open_display; none of it for a display that is not registered.
struct Extensions {
  bool monitors = false;  // XRandR 1.5
  int randr_event = -1;   // XRandR's first event, -1 without XRandR
  bool shared_memory = false;
  bool test = false;        // XTest
  int damage_event = -1;    // XDamage's first event with XFixes 2 beside it, -1 without them
  int keyboard_event = -1;  // XKB's event, -1 without XKB
};
Extensions extensions(XDisplay* dpy);
bool has_monitors(XDisplay* dpy);
bool has_shared_memory(XDisplay* dpy);

// Holds the lifecycle lock while it lives, for code that opens or closes connections of its own
// (the window toolkit's), so that they never run beside ours.
class LifecycleLock {
 public:
  LifecycleLock();
  ~LifecycleLock();
  LifecycleLock(const LifecycleLock&) = delete;
  LifecycleLock& operator=(const LifecycleLock&) = delete;
};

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
