/*
 * Opens two connections to an X server. events_ owns an override-redirect window that takes focus
 * and is read by a background thread, while display_ answers the test thread's pointer and keymap
 * queries, so no connection is shared between threads. The reader turns key and button events into
 * SeenEvent records, looking up keysyms at once so a later keymap change does not alter them, and
 * logs MappingNotify times; lock_ guards both lists. collect and collect_at_least hand over and
 * clear the recorded events once input goes quiet, and typed turns key presses into UTF-8.
 */
#include "x_event_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <utility>

namespace lf {

namespace {
void append_utf8(std::string& out, unsigned long cp) {
  // Encodes one code point as UTF-8 in 1 to 4 bytes; for example, U+00E9 becomes C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

XEventWindow::XEventWindow(const std::string& display, int x, int y, int width, int height) {
  Display* dpy = XOpenDisplay(display.c_str());
  Display* events = XOpenDisplay(display.c_str());
  // On failure both pointers stay null, ok() reports false and no reader thread starts.
  if (!dpy || !events) {
    if (dpy) XCloseDisplay(dpy);
    if (events) XCloseDisplay(events);
    return;
  }
  display_ = dpy;
  events_ = events;
  XSetWindowAttributes attrs{};
  // Override-redirect keeps a window manager from moving or decorating the window, so it covers
  // exactly the requested rectangle.
  attrs.override_redirect = True;
  attrs.event_mask =
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  window_ = XCreateWindow(events, DefaultRootWindow(events), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(events, window_);
  XEvent ev;
  // Waits for MapNotify because focus cannot be given to a window that is not yet viewable.
  do {
    XNextEvent(events, &ev);
  } while (ev.type != MapNotify);
  XSetInputFocus(events, window_, RevertToParent, CurrentTime);
  XSync(events, False);
  last_event_ = std::chrono::steady_clock::now();
  // The thread starts last, after every member it reads has been set.
  reader_ = std::thread([this] { read_events(); });
}

XEventWindow::~XEventWindow() {
  // The reader checks stop_ at least every 20 ms, so the join returns promptly.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (events_) XCloseDisplay(events_);
  if (display_) XCloseDisplay(display_);
}

void XEventWindow::read_events() {
  Display* dpy = events_;
  while (!stop_) {
    // Polls the socket with a 20 ms timeout instead of blocking in XNextEvent, so stop_ is
    // noticed.
    if (XPending(dpy) == 0) {
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    SeenEvent seen;
    if (ev.type == MappingNotify) {
      // Refreshes Xlib's cached mapping so later XLookupString calls return the new keysyms.
      XRefreshKeyboardMapping(&ev.xmapping);
      std::lock_guard lock(lock_);
      mapping_changes_.push_back(std::chrono::steady_clock::now());
      continue;
    } else if (ev.type == KeyPress || ev.type == KeyRelease) {
      char buf[16];
      KeySym sym = NoSymbol;
      XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
      seen = {ev.type, ev.xkey.keycode, sym, ev.xkey.state};
    } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
      seen = {ev.type, ev.xbutton.button, 0, ev.xbutton.state};
    } else {
      continue;
    }
    std::lock_guard lock(lock_);
    // last_event_ is written under lock_ because collect_at_least reads it to detect quiet.
    seen.at = last_event_ = std::chrono::steady_clock::now();
    seen_.push_back(seen);
  }
}

std::vector<SeenEvent> XEventWindow::collect(std::chrono::milliseconds quiet) {
  return collect_at_least(0, quiet);
}

std::vector<SeenEvent> XEventWindow::collect_at_least(size_t count, std::chrono::milliseconds quiet) {
  if (!display_) return {};
  const auto start = std::chrono::steady_clock::now();
  // The 5 s limit bounds only the wait for count events; after that the call still waits for
  // quiet.
  const auto give_up = start + std::chrono::seconds(5);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(lock_);
    // For example, with count 4 and 2 events seen, the loop keeps waiting until 4 arrive or 5 s
    // pass.
    if (seen_.size() < count && now < give_up) continue;
    // Quiet is measured from both the call's start and the last event, so no call returns sooner
    // than quiet; the hand-over and clear happen under the lock.
    if (now - start >= quiet && now - last_event_ >= quiet) return std::exchange(seen_, {});
  }
}

std::string XEventWindow::typed(const std::vector<SeenEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (e.type != KeyPress) continue;
    const unsigned long s = e.keysym;
    // Printable Latin-1 keysyms equal their Unicode code points.
    if ((s >= 0x20 && s <= 0x7E) || (s >= 0xA0 && s <= 0xFF)) {
      append_utf8(out, s);
    } else if ((s & 0xFF000000) == 0x01000000) {
      append_utf8(out, s & 0xFFFFFF);
    } else if (s == XK_Tab) {
      out += '\t';
    } else if (s == XK_Return) {
      out += '\r';
    }
  }
  return out;
}

std::pair<int, int> XEventWindow::pointer() {
  Window root, child;
  int rx = -1, ry = -1, wx, wy;
  unsigned mask;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

bool XEventWindow::key_down(unsigned long keysym) {
  char keys[32];
  XQueryKeymap(display_, keys);
  const KeyCode kc = XKeysymToKeycode(display_, keysym);
  // XQueryKeymap fills 256 bits, where bit kc % 8 of byte kc / 8 is set while keycode kc is down;
  // keycode 0 means no key produces this keysym.
  return kc != 0 && (keys[kc / 8] & (1 << (kc % 8))) != 0;
}

std::pair<int, int> XEventWindow::wait_pointer(int x, int y) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto at = pointer();
  while (at != std::make_pair(x, y) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    at = pointer();
  }
  return at;
}

std::vector<std::chrono::steady_clock::time_point> XEventWindow::mapping_changes() {
  std::lock_guard lock(lock_);
  return mapping_changes_;
}

unsigned XEventWindow::pointer_mask() {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return mask;
}

}  // namespace lf
