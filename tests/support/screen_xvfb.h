/*
 * Paints solid rectangles in chosen RGB colours and moves the pointer on a display's root window.
 * After each request, XSync waits until the display has handled it.
 */
#pragma once
// A small X client that paints known pictures on a test display (see xvfb_display.h).

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace lf::test {

// Paints on the root window of a display.
class Painter {
 public:
  // When XOpenDisplay fails, dpy_ stays null and no graphics context is made; ok() reports this.
  explicit Painter(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ != nullptr) gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
  }
  ~Painter() {
    if (dpy_ == nullptr) return;
    XFreeGC(dpy_, gc_);
    XCloseDisplay(dpy_);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  bool ok() const { return dpy_ != nullptr; }

  void fill(int x, int y, unsigned w, unsigned h, uint8_t r, uint8_t g, uint8_t b) {
    const Visual* v = DefaultVisual(dpy_, DefaultScreen(dpy_));
    const auto scaled = [](uint8_t c, unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      // Scales a 0 to 255 value to the width of the mask and shifts it into place: with mask
      // 0xF800 the shift is 11 and the width 31, so 128 gives (128*31+127)/255 = 16.
      return ((static_cast<unsigned long>(c) * mask + 127) / 255) << shift;
    };
    XSetForeground(dpy_, gc_, scaled(r, v->red_mask) | scaled(g, v->green_mask) | scaled(b, v->blue_mask));
    XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc_, x, y, w, h);
    XSync(dpy_, False);
  }

  void move_pointer(int x, int y) {
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  GC gc_{};
};

}  // namespace lf::test
