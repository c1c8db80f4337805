// Desktop duplication on X11: the XRandR monitors in desktop coordinates, each picture read through
// MIT-SHM, XDamage as the sign that something changed, and a changed screen or monitor set (RandR
// events, or a re-read list that differs) as a lost duplication.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/monitor_duplication.h"
#include "platform/x11_display.h"
#include "platform/x11_shm_image.h"

namespace lf {
namespace {

using Clock = std::chrono::steady_clock;

// Xvfb announces no change made with `xrandr --setmonitor`, so the list is also compared this often.
constexpr auto kLayoutCheck = std::chrono::milliseconds(500);

x11::Rect cut_to(const x11::Rect& r, const x11::Rect& root) {
  const int x0 = std::max(r.x, root.x);
  const int y0 = std::max(r.y, root.y);
  const long x1 = std::min(long{r.x} + r.width, long{root.x} + root.width);
  const long y1 = std::min(long{r.y} + r.height, long{root.y} + root.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return x11::Rect{x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// The active monitors cut to the screen, in X coordinates; the whole screen when the server lists none.
std::vector<x11::Rect> monitor_areas(const x11::DesktopLayout& layout) {
  std::vector<x11::Rect> out;
  for (const x11::Monitor& m : layout.monitors) {
    const x11::Rect r = cut_to(m.area, layout.root);
    if (!r.empty()) out.push_back(r);
  }
  if (out.empty() && !layout.root.empty()) out.push_back(layout.root);
  return out;
}

DesktopArea to_desktop(const x11::Rect& r, const x11::DesktopLayout& layout) {
  return DesktopArea{r.x - layout.primary.x, r.y - layout.primary.y, r.width, r.height};
}

std::vector<DesktopArea> desktop_areas(const x11::DesktopLayout& layout) {
  std::vector<DesktopArea> out;
  for (const x11::Rect& r : monitor_areas(layout)) out.push_back(to_desktop(r, layout));
  return out;
}

std::unexpected<PlatformError> lost(const char* why) {
  return hr_fail(hr::kDxgiAccessLost, why);
}

// Unlike a changed screen, a broken connection never comes back.
std::unexpected<PlatformError> connection_lost() {
  return hr_fail(hr::kDisplayLost, "the display connection was lost");
}

class X11Duplication final : public Duplication {
 public:
  static HResult<DuplicationPtr> open(const DesktopArea& monitor) {
    auto dup = std::unique_ptr<X11Duplication>(new X11Duplication);
    dup->dpy_ = x11::open_display("");
    if (dup->dpy_ == nullptr) return hr_fail(hr::kDxgiNotFound, "no display");
    Display* dpy = dup->dpy_;
    dup->root_ = DefaultRootWindow(dpy);
    x11::ErrorWatch watch(dpy);
    const auto layout = x11::read_layout(dpy);
    if (!layout) return dup->gone() ? connection_lost() : lost("the display did not answer");
    dup->areas_at_open_ = desktop_areas(*layout);
    if (std::ranges::find(dup->areas_at_open_, monitor) == dup->areas_at_open_.end()) {
      return lost("the monitor is no longer attached");
    }
    dup->area_ = x11::Rect{monitor.left + layout->primary.x, monitor.top + layout->primary.y, monitor.width,
                           monitor.height};
    dup->next_check_ = Clock::now() + kLayoutCheck;
    const x11::Extensions offered = x11::extensions(dpy);
    dup->randr_event_ = offered.randr_event;
    if (dup->randr_event_ >= 0) {
      XRRSelectInput(dpy, dup->root_,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    if (offered.damage_event >= 0) {
      dup->damage_event_ = offered.damage_event;
      dup->damage_ = XDamageCreate(dpy, dup->root_, XDamageReportNonEmpty);
      dup->parts_ = XFixesCreateRegion(dpy, nullptr, 0);
    }
    if (!watch.sync() || dup->gone()) {
      // Without damage reports every call reads the monitor; anything else failing is fatal.
      if (dup->gone()) return connection_lost();
      dup->damage_ = 0;
      dup->parts_ = 0;
    }
    dup->shm_.emplace(dpy);
    return DuplicationPtr(dup.release());
  }

  ~X11Duplication() override {
    if (dpy_ == nullptr) return;
    if (!gone()) {
      x11::ErrorWatch watch(dpy_);
      if (shm_) shm_->reset();
      if (damage_ != 0) XDamageDestroy(dpy_, damage_);
      if (parts_ != 0) XFixesDestroyRegion(dpy_, parts_);
      if (plain_image_ != nullptr) XDestroyImage(plain_image_);
      XSync(dpy_, False);
    } else {
      // Only what lives outside Xlib: the shared segment and the images' memory.
      if (shm_) shm_->reset();
      if (plain_image_ != nullptr) XDestroyImage(plain_image_);
    }
    x11::close_display(dpy_);
  }

  HResult<std::optional<ScreenImage>> acquire_frame(uint32_t timeout_ms) override {
    auto frame = next_frame(timeout_ms);
    if (!frame && gone()) return connection_lost();
    return frame;
  }

 private:
  HResult<std::optional<ScreenImage>> next_frame(uint32_t timeout_ms) {
    if (gone()) return lost("the display connection was lost");
    const auto start = Clock::now();
    if (start >= next_check_) {
      next_check_ = start + kLayoutCheck;
      const auto layout = x11::read_layout(dpy_);
      if (!layout || gone()) return lost("the display did not answer");
      if (desktop_areas(*layout) != areas_at_open_) return lost("the monitors changed");
    }
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (!take_events()) return lost("the screen configuration changed");
      if (gone()) return lost("the display connection was lost");
      if (dirty_) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
        return lost("the display connection failed");
    }
    auto picture = read();
    if (!picture) return std::unexpected(picture.error());
    dirty_ = false;
    return picture;
  }

  X11Duplication() = default;

  bool gone() const { return x11::display_lost(dpy_); }

  // Handles what the server sent; false when the screen configuration changed.
  bool take_events() {
    bool damaged = false;
    bool changed = false;
    while (!gone() && XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      if (damage_ != 0 && event.type == damage_event_ + XDamageNotify) damaged = true;
      if (randr_event_ >= 0 &&
          (event.type == randr_event_ + RRScreenChangeNotify || event.type == randr_event_ + RRNotify)) {
        changed = true;
      }
    }
    if (changed) return false;
    if (damaged && !gone()) {
      // Empties the damage (so the next change is reported again) and tells whether it touched us.
      x11::ErrorWatch watch(dpy_);
      XDamageSubtract(dpy_, damage_, 0, parts_);
      int count = 0;
      XRectangle* rects = XFixesFetchRegion(dpy_, parts_, &count);
      for (int i = 0; i < count && !dirty_; ++i) {
        const x11::Rect r{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
        if (!cut_to(r, area_).empty()) dirty_ = true;
      }
      if (rects != nullptr) XFree(rects);
      if (!watch.ok()) dirty_ = true;
    }
    if (damage_ == 0) dirty_ = true;
    return true;
  }

  // Lends the shared image itself (or the converted copy of an odd pixel layout), which the next read
  // overwrites.
  HResult<std::optional<ScreenImage>> read() {
    const auto width = static_cast<unsigned>(area_.width);
    const auto height = static_cast<unsigned>(area_.height);
    XImage* image = nullptr;
    if (shm_->usable()) image = shm_->read(root_, area_.x, area_.y, width, height);
    if (image == nullptr && !gone() && !shm_->usable()) {
      // A server that refuses shared memory: a copy over the connection.
      if (plain_image_ != nullptr) XDestroyImage(plain_image_);
      x11::ErrorWatch watch(dpy_);
      plain_image_ = XGetImage(dpy_, root_, area_.x, area_.y, width, height, AllPlanes, ZPixmap);
      if (plain_image_ != nullptr && watch.ok()) image = plain_image_;
    }
    if (gone()) return lost("the display connection was lost");
    if (image == nullptr) return hr_fail(hr::kFail, "the monitor could not be read");
    return x11::bgra_view(image, scratch_);
  }

  x11::XDisplay* dpy_ = nullptr;
  Window root_ = 0;
  x11::Rect area_;
  std::vector<DesktopArea> areas_at_open_;
  Clock::time_point next_check_{};
  int randr_event_ = -1;  // -1 without XRandR
  int damage_event_ = 0;
  Damage damage_ = 0;
  XserverRegion parts_ = 0;
  bool dirty_ = true;  // the first call always gives the current picture
  std::optional<x11::ShmImage> shm_;
  XImage* plain_image_ = nullptr;
  std::vector<uint8_t> scratch_;
};

class X11DuplicationBackend final : public DuplicationBackend {
 public:
  // Read on one kept connection: every stream start lists the monitors, and a connection opened
  // and closed each time would be the layer's costliest path for nothing.
  HResult<std::vector<DesktopArea>> list_monitors() override {
    std::lock_guard lock(lock_);
    if (dpy_ != nullptr && (x11::connection_gone(dpy_) || name_ != display_name())) {
      x11::close_display(dpy_);
      dpy_ = nullptr;
    }
    if (dpy_ == nullptr) {
      name_ = display_name();
      dpy_ = x11::open_display(name_);
    }
    if (dpy_ == nullptr) return hr_fail(hr::kDxgiNotFound, "no display");
    const auto layout = x11::read_layout(dpy_);
    if (x11::display_lost(dpy_)) return connection_lost();
    if (!layout) return hr_fail(hr::kFail, "the display did not answer");
    return desktop_areas(*layout);
  }

  HResult<DuplicationPtr> duplicate(const DesktopArea& monitor) override {
    return X11Duplication::open(monitor);
  }

 private:
  static std::string display_name() {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? name : "";
  }

  std::mutex lock_;
  x11::XDisplay* dpy_ = nullptr;
  std::string name_;  // what DISPLAY said when dpy_ was opened
};

}  // namespace

DuplicationBackend& desktop_duplication() {
  static X11DuplicationBackend& backend = *new X11DuplicationBackend;
  return backend;
}

}  // namespace lf
