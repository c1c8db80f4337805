// Still capture on X11: the primary monitor read with MIT-SHM (XGetImage where shared memory is
// refused), the pointer through XQueryPointer, all in desktop coordinates.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/still_capture.h"
#include "platform/x11_display.h"
#include "platform/x11_shm_image.h"

namespace lf {
namespace {

// Holds one X connection with its root window, a shared-memory image and a fallback XGetImage
// image; instances are pooled and handed out again while DISPLAY still names the same server and
// the connection is alive.
class X11StillCapture final : public StillCapture {
 public:
  static std::unique_ptr<X11StillCapture> open() {
    const char* name = std::getenv("DISPLAY");
    // An unset or empty DISPLAY yields no capture at all.
    if (name == nullptr || *name == '\0') return nullptr;
    auto capture = std::unique_ptr<X11StillCapture>(new X11StillCapture(name));
    capture->dpy_ = x11::open_display(name);
    // The capture is destroyed here with dpy_ still null, so its destructor does no teardown.
    if (capture->dpy_ == nullptr) return nullptr;
    capture->root_ = DefaultRootWindow(capture->dpy_);
    capture->shm_.emplace(capture->dpy_);
    return capture;
  }

  ~X11StillCapture() override {
    if (dpy_ == nullptr) return;
    {
      // A lost display is only let go: the segment and the images live outside Xlib.
      x11::ErrorWatch watch(dpy_);
      // shm_ goes before close_display because ShmImage::reset needs the display open.
      shm_.reset();
      if (plain_image_ != nullptr) XDestroyImage(plain_image_);
    }
    x11::close_display(dpy_);
  }

  // False once the connection is lost or DISPLAY names another server.
  bool reusable() {
    const char* name = std::getenv("DISPLAY");
    // Compares against the name taken at open, so a DISPLAY changed since then retires this
    // connection.
    return name != nullptr && display_name_ == name && !x11::connection_gone(dpy_);
  }

  std::optional<ScreenImage> read_primary_screen() override {
    if (io_failed()) return std::nullopt;
    x11::ErrorWatch outer(dpy_);
    const auto layout = x11::read_layout(dpy_);
    // An empty primary rectangle yields no image instead of a zero-size read.
    if (!layout || io_failed() || layout->primary.empty()) return std::nullopt;
    const x11::Rect& r = layout->primary;
    const auto width = static_cast<unsigned>(r.width);
    const auto height = static_cast<unsigned>(r.height);
    if (shm_->usable()) {
      // A failed shared read falls through to XGetImage unless the connection itself is gone.
      if (XImage* image = shm_->read(root_, r.x, r.y, width, height)) {
        used_shm_ = true;
        return x11::bgra_view(image, converted_);
      }
      if (io_failed()) return std::nullopt;
    }
    // The previous plain image is freed only now, so the view returned by the last call stays
    // valid until this one.
    if (plain_image_ != nullptr) {
      XDestroyImage(plain_image_);
      plain_image_ = nullptr;
    }
    x11::ErrorWatch watch(dpy_);
    plain_image_ = XGetImage(dpy_, root_, r.x, r.y, width, height, AllPlanes, ZPixmap);
    if (plain_image_ == nullptr || !watch.ok() || io_failed()) return std::nullopt;
    // Records which path produced the latest image, for read_shared_memory.
    used_shm_ = false;
    return x11::bgra_view(plain_image_, converted_);
  }

  bool read_shared_memory() const override { return used_shm_; }

  std::optional<DesktopPoint> cursor_position() override {
    if (io_failed()) return std::nullopt;
    x11::ErrorWatch outer(dpy_);
    const auto layout = x11::read_layout(dpy_);
    if (!layout || io_failed()) return std::nullopt;
    Window root_return = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned mask = 0;
    x11::ErrorWatch watch(dpy_);
    const Bool same_screen =
        XQueryPointer(dpy_, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    // False from XQueryPointer means the pointer is on another screen of this display, which gives
    // no position.
    if (!same_screen || !watch.ok() || io_failed()) return std::nullopt;
    // Root coordinates shifted to the primary monitor's origin: with the primary at 1920,0 and the
    // pointer at 2000,50 this gives 80,50.
    return DesktopPoint{root_x - layout->primary.x, root_y - layout->primary.y};
  }

 private:
  explicit X11StillCapture(std::string name) : display_name_(std::move(name)) {}

  bool io_failed() const { return x11::display_lost(dpy_); }

  x11::XDisplay* dpy_ = nullptr;
  std::string display_name_;
  Window root_ = 0;
  bool used_shm_ = false;
  std::optional<x11::ShmImage> shm_;
  XImage* plain_image_ = nullptr;
  std::vector<uint8_t> converted_;
};

// Never destroyed: closing connections while the process exits gains nothing.
std::mutex& g_pool_lock = *new std::mutex;
// The pool holds idle captures between uses; both objects are reached only under g_pool_lock.
std::vector<std::unique_ptr<X11StillCapture>>& g_pool = *new std::vector<std::unique_ptr<X11StillCapture>>;

}  // namespace

void StillCaptureRelease::operator()(StillCapture* capture) const {
  // A capture that cannot be reused is destroyed when owned leaves scope, closing its connection
  // without taking the lock.
  std::unique_ptr<X11StillCapture> owned(static_cast<X11StillCapture*>(capture));
  if (!owned->reusable()) return;
  std::lock_guard lock(g_pool_lock);
  g_pool.push_back(std::move(owned));
}

StillCapturePtr open_still_capture() {
  // Takes pooled captures newest first and destroys stale ones until one is reusable; an empty
  // pool falls back to a new connection, which may be null.
  for (;;) {
    std::unique_ptr<X11StillCapture> pooled;
    {
      std::lock_guard lock(g_pool_lock);
      if (g_pool.empty()) break;
      pooled = std::move(g_pool.back());
      g_pool.pop_back();
    }
    // The reusable check runs outside the lock, so a slow connection check does not hold up other
    // threads.
    if (pooled->reusable()) return StillCapturePtr(pooled.release());
  }
  return StillCapturePtr(X11StillCapture::open().release());
}

}  // namespace lf
