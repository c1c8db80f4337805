#include "platform/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace lf::x11 {
namespace {

struct Entry {
  Display* dpy = nullptr;
  std::atomic<bool> lost = false;
  Extensions offered;
};

// Never destroyed: a connection may break while the process exits.
// Held across every open, extension query and close (see open_display); taken before g_lock.
std::mutex& g_lifecycle = *new std::mutex;
// Guards the records below; never held across a call into Xlib.
std::mutex& g_lock = *new std::mutex;
std::vector<std::unique_ptr<Entry>>& g_entries = *new std::vector<std::unique_ptr<Entry>>;
std::function<void(const char*)>& g_foreign_rule = *new std::function<void(const char*)>;
// What was installed before us, for connections that are not ours (the toolkit's).
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io_error = nullptr;
std::once_flag g_install_once;

thread_local Display* t_watched = nullptr;
thread_local int t_error = 0;
// Set while this thread is inside XOpenDisplay (see open_connection).
thread_local std::jmp_buf* t_opening = nullptr;
// Connections that broke before XOpenDisplay returned them: half made, they cannot be closed.
std::vector<Display*>& g_abandoned = *new std::vector<Display*>;

// Lost displays are never freed, so their addresses are never reused; a closed display's entry
// goes with it under the lifecycle lock, before any open could reuse its address.
Entry* find_locked(Display* dpy) {
  for (const auto& e : g_entries) {
    if (e->dpy == dpy) return e.get();
  }
  return nullptr;
}

bool registered(Display* dpy) {
  std::lock_guard lock(g_lock);
  return find_locked(dpy) != nullptr;
}

int on_error(Display* dpy, XErrorEvent* event) {
  if (dpy != nullptr && dpy == t_watched) {
    if (t_error == 0) t_error = event->error_code;
    return 0;
  }
  // Our own requests that fail unwatched (a window gone meanwhile, say) change nothing.
  if (registered(dpy)) return 0;
  return g_previous_error != nullptr ? g_previous_error(dpy, event) : 0;
}

// For our connections it returns, and the display's exit handler marks the connection lost.
int on_io_error(Display* dpy) {
  if (registered(dpy)) return 0;
  if (t_opening != nullptr) {
    {
      std::lock_guard lock(g_lock);
      g_abandoned.push_back(dpy);
    }
    std::longjmp(*t_opening, 1);
  }
  std::function<void(const char*)> rule;
  {
    std::lock_guard lock(g_lock);
    rule = g_foreign_rule;
  }
  if (rule) {
    const char* name = dpy != nullptr ? DisplayString(dpy) : nullptr;
    rule(name != nullptr ? name : "");
    return 0;
  }
  return g_previous_io_error != nullptr ? g_previous_io_error(dpy) : 0;
}

// Replaces Xlib's default, which ends the process.
void on_lost(Display*, void* data) {
  static_cast<Entry*>(data)->lost = true;
}

// A connection that breaks inside XOpenDisplay (the server going away meanwhile) has no exit
// handler of ours yet, and Xlib's default ends the process once the I/O error handler returns;
// so the handler jumps back here instead and the open fails. Only Xlib's frames lie in between,
// and the half-made display is never touched again, which an abandoned connection needs anyway.
Display* open_connection(const char* name) {
  std::jmp_buf escape;
  Display* volatile dpy = nullptr;
#if defined(__SANITIZE_ADDRESS__)
  // What Xlib had made for a half-made display but not yet linked to it cannot be freed.
  __lsan_disable();
#endif
  t_opening = &escape;
  if (setjmp(escape) == 0) dpy = XOpenDisplay(name);
  t_opening = nullptr;
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  return dpy;
}

// Asks for every extension a backend uses, so that each one's records for this display are made
// now, under the lifecycle lock.
Extensions query_extensions(Display* dpy) {
  Extensions out;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base)) {
    out.randr_event = event_base;
    out.monitors = XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
  }
  out.shared_memory = XShmQueryExtension(dpy) == True;
  out.test = XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor) == True;
  int damage_event = 0;
  major = 1;
  minor = 0;
  if (XDamageQueryExtension(dpy, &damage_event, &error_base) && XDamageQueryVersion(dpy, &major, &minor) &&
      XFixesQueryExtension(dpy, &event_base, &error_base)) {
    major = 2;
    minor = 0;
    if (XFixesQueryVersion(dpy, &major, &minor) && major >= 2) out.damage_event = damage_event;
  }
  int opcode = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (XkbQueryExtension(dpy, &opcode, &event_base, &error_base, &major, &minor))
    out.keyboard_event = event_base;
  return out;
}

Entry* entry_of(Display* dpy) {
  std::lock_guard lock(g_lock);
  return find_locked(dpy);
}

}  // namespace

void install_handlers() {
  std::call_once(g_install_once, [] {
    XInitThreads();
    g_previous_error = XSetErrorHandler(on_error);
    g_previous_io_error = XSetIOErrorHandler(on_io_error);
  });
}

XDisplay* open_display(const std::string& name) {
  install_handlers();
  std::string target = name;
  if (target.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr || *env == '\0') return nullptr;
    target = env;
  }
  std::lock_guard lifecycle(g_lifecycle);
  Display* dpy = open_connection(target.c_str());
  if (dpy == nullptr) return nullptr;
  auto entry = std::make_unique<Entry>();
  entry->dpy = dpy;
  Entry* raw = entry.get();
  {
    std::lock_guard lock(g_lock);
    g_entries.push_back(std::move(entry));
  }
  XSetIOErrorExitHandler(dpy, on_lost, raw);
  const Extensions offered = query_extensions(dpy);
  std::lock_guard lock(g_lock);
  raw->offered = offered;
  return dpy;
}

void close_display(XDisplay* dpy) {
  if (dpy == nullptr) return;
  std::lock_guard lifecycle(g_lifecycle);
  Entry* entry = entry_of(dpy);
  // Kept, never closed: see the header. What the caller owns outside Xlib it has let go already.
  if (entry == nullptr || entry->lost) return;
  // Closed while still registered: a connection that breaks now must not count as foreign. It can
  // break only on this thread, which may close it then.
  XCloseDisplay(dpy);
  std::lock_guard lock(g_lock);
  std::erase_if(g_entries, [&](const std::unique_ptr<Entry>& e) { return e.get() == entry; });
}

bool display_lost(XDisplay* dpy) {
  const Entry* entry = entry_of(dpy);
  return entry != nullptr && entry->lost;
}

bool connection_gone(XDisplay* dpy) {
  Entry* entry = entry_of(dpy);
  if (entry == nullptr || entry->lost) return true;
  pollfd p{ConnectionNumber(dpy), POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) entry->lost = true;
  return entry->lost;
}

Extensions extensions(XDisplay* dpy) {
  std::lock_guard lock(g_lock);
  const Entry* entry = find_locked(dpy);
  return entry != nullptr ? entry->offered : Extensions{};
}

bool has_monitors(XDisplay* dpy) {
  return extensions(dpy).monitors;
}

bool has_shared_memory(XDisplay* dpy) {
  return extensions(dpy).shared_memory;
}

LifecycleLock::LifecycleLock() {
  install_handlers();
  g_lifecycle.lock();
}

LifecycleLock::~LifecycleLock() {
  g_lifecycle.unlock();
}

void on_foreign_display_lost(std::function<void(const char* display_name)> rule) {
  install_handlers();
  std::lock_guard lock(g_lock);
  g_foreign_rule = std::move(rule);
}

ErrorWatch::ErrorWatch(XDisplay* dpy) : dpy_(dpy), outer_display_(t_watched), outer_error_(t_error) {
  install_handlers();
  t_watched = dpy;
  t_error = 0;
}

ErrorWatch::~ErrorWatch() {
  t_watched = outer_display_;
  if (outer_error_ != 0) t_error = outer_error_;
}

bool ErrorWatch::sync() {
  XSync(dpy_, False);
  return t_error == 0;
}

bool ErrorWatch::ok() const {
  return t_error == 0;
}

int ErrorWatch::error() const {
  return t_error;
}

namespace {
Rect clip(const Rect& r, int root_width, int root_height) {
  const long x0 = std::max<long>(r.x, 0);
  const long y0 = std::max<long>(r.y, 0);
  const long x1 = std::min<long>(long{r.x} + std::max(r.width, 0), root_width);
  const long y1 = std::min<long>(long{r.y} + std::max(r.height, 0), root_height);
  if (x1 <= x0 || y1 <= y0) return Rect{};
  return Rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
              static_cast<int>(y1 - y0)};
}
}  // namespace

Rect primary_area(std::span<const Monitor> monitors, int root_width, int root_height) {
  const Rect root{0, 0, std::max(root_width, 0), std::max(root_height, 0)};
  std::optional<Rect> first;
  for (const Monitor& m : monitors) {
    const Rect r = clip(m.area, root.width, root.height);
    if (r.empty()) continue;
    if (m.primary) return r;
    if (!first) first = r;
  }
  return first.value_or(root);
}

std::optional<DesktopLayout> read_layout(XDisplay* dpy) {
  if (dpy == nullptr || display_lost(dpy)) return std::nullopt;
  ErrorWatch watch(dpy);
  const Window root = DefaultRootWindow(dpy);
  Window root_return = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  // Asked each time: the screen may have been resized since the connection was made.
  if (!XGetGeometry(dpy, root, &root_return, &x, &y, &width, &height, &border, &depth) || !watch.ok() ||
      display_lost(dpy)) {
    return std::nullopt;
  }
  DesktopLayout out;
  out.root = Rect{0, 0, static_cast<int>(width), static_cast<int>(height)};
  if (has_monitors(dpy)) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
    if (monitors != nullptr) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        out.monitors.push_back(Monitor{Rect{m.x, m.y, m.width, m.height}, m.primary != 0});
      }
      XRRFreeMonitors(monitors);
    }
  }
  if (!watch.ok() || display_lost(dpy)) return std::nullopt;
  out.primary = primary_area(out.monitors, out.root.width, out.root.height);
  return out;
}

}  // namespace lf::x11
