// Still capture on X11: the primary monitor read with MIT-SHM (XGetImage where shared memory is
// refused), the pointer through XQueryPointer, all in desktop coordinates.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/still_capture.h"

namespace lf {
namespace {

// Xlib reports protocol errors through one process-wide handler. A capture marks the display it is
// waiting on, so that its own errors are recorded; every other error goes on to the handler that
// was installed before.
thread_local Display* t_watched = nullptr;
thread_local int t_error = 0;
std::mutex g_handler_lock;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* dpy, XErrorEvent* event) {
  if (dpy == t_watched) {
    if (t_error == 0) t_error = event->error_code;
    return 0;
  }
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_handler_lock);
    previous = g_previous_handler;
  }
  return previous != nullptr ? previous(dpy, event) : 0;
}

// A lost connection ends in Xlib's process-wide I/O error handler, whose default ends the process.
// For our own displays it returns, and the display's exit handler marks the capture as broken.
XIOErrorHandler g_previous_io_handler = nullptr;
std::vector<Display*> g_own_displays;

int on_io_error(Display* dpy) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_handler_lock);
    if (std::find(g_own_displays.begin(), g_own_displays.end(), dpy) != g_own_displays.end()) return 0;
    previous = g_previous_io_handler;
  }
  return previous != nullptr ? previous(dpy) : 0;
}

// Puts our handlers in front again, should another part of the program have replaced them.
void install_handlers() {
  std::lock_guard lock(g_handler_lock);
  XErrorHandler previous = XSetErrorHandler(on_x_error);
  if (previous != on_x_error) g_previous_handler = previous;
  XIOErrorHandler previous_io = XSetIOErrorHandler(on_io_error);
  if (previous_io != on_io_error) g_previous_io_handler = previous_io;
}

void register_display(Display* dpy, bool own) {
  std::lock_guard lock(g_handler_lock);
  if (own) {
    g_own_displays.push_back(dpy);
    return;
  }
  // One entry only: a display opened meanwhile at the freed address has an entry of its own.
  auto it = std::find(g_own_displays.begin(), g_own_displays.end(), dpy);
  if (it != g_own_displays.end()) g_own_displays.erase(it);
}

// Records the X errors of one display on this thread while it lives; watches nest, and an inner
// watch's errors count for the outer one too.
class ErrorWatch {
 public:
  explicit ErrorWatch(Display* dpy) : dpy_(dpy), outer_display_(t_watched), outer_error_(t_error) {
    install_handlers();
    t_watched = dpy;
    t_error = 0;
  }
  ~ErrorWatch() {
    t_watched = outer_display_;
    if (outer_error_ != 0) t_error = outer_error_;
  }
  ErrorWatch(const ErrorWatch&) = delete;
  ErrorWatch& operator=(const ErrorWatch&) = delete;

  // Waits until the server has handled every request so far; true when none of them failed.
  bool sync() {
    XSync(dpy_, False);
    return t_error == 0;
  }
  bool ok() const { return t_error == 0; }

 private:
  Display* dpy_;
  Display* outer_display_;
  int outer_error_;
};

struct Rect {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long max = mask >> mask_shift(mask);
  return static_cast<uint8_t>(((pixel & mask) >> mask_shift(mask)) * 255 / max);
}

class X11StillCapture final : public StillCapture {
 public:
  static std::unique_ptr<X11StillCapture> open() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    Display* dpy = XOpenDisplay(name);
    if (dpy == nullptr) return nullptr;
    register_display(dpy, true);
    install_handlers();
    return std::unique_ptr<X11StillCapture>(new X11StillCapture(dpy, name));
  }

  ~X11StillCapture() override {
    {
      ErrorWatch watch(dpy_);
      drop_shm_image();
      if (plain_image_ != nullptr) XDestroyImage(plain_image_);
      XCloseDisplay(dpy_);
    }
    register_display(dpy_, false);
  }

  // False once the connection is lost or DISPLAY names another server.
  bool reusable() {
    if (io_failed_) return false;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || display_name_ != name) return false;
    pollfd p{ConnectionNumber(dpy_), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) return false;
    return true;
  }

  std::optional<ScreenImage> read_primary_screen() override {
    if (io_failed_) return std::nullopt;
    ErrorWatch outer(dpy_);  // no error of ours may reach the program's own handler
    const Rect r = primary_rect();
    if (io_failed_ || r.width == 0 || r.height == 0) return std::nullopt;
    if (shm_usable_ && ensure_shm_image(r.width, r.height)) {
      ErrorWatch watch(dpy_);
      const Bool got = XShmGetImage(dpy_, root_, shm_image_, r.x, r.y, AllPlanes);
      if (got && watch.ok() && !io_failed_) {
        used_shm_ = true;
        return view_of(shm_image_);
      }
      if (io_failed_) return std::nullopt;
    }
    if (plain_image_ != nullptr) {
      XDestroyImage(plain_image_);
      plain_image_ = nullptr;
    }
    ErrorWatch watch(dpy_);
    plain_image_ = XGetImage(dpy_, root_, r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    if (plain_image_ == nullptr || !watch.ok() || io_failed_) return std::nullopt;
    used_shm_ = false;
    return view_of(plain_image_);
  }

  bool read_shared_memory() const override { return used_shm_; }

  std::optional<DesktopPoint> cursor_position() override {
    if (io_failed_) return std::nullopt;
    ErrorWatch outer(dpy_);
    const Rect r = primary_rect();
    if (io_failed_) return std::nullopt;
    Window root_return = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned mask = 0;
    ErrorWatch watch(dpy_);
    const Bool same_screen =
        XQueryPointer(dpy_, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    if (!same_screen || !watch.ok() || io_failed_) return std::nullopt;
    return DesktopPoint{root_x - r.x, root_y - r.y};
  }

 private:
  X11StillCapture(Display* dpy, std::string name) : dpy_(dpy), display_name_(std::move(name)) {
    XSetIOErrorExitHandler(dpy_, &X11StillCapture::on_io_error, this);
    root_ = DefaultRootWindow(dpy_);
    visual_ = DefaultVisual(dpy_, DefaultScreen(dpy_));
    depth_ = DefaultDepth(dpy_, DefaultScreen(dpy_));
    // The extension libraries make their per-process records on first use without a lock, so
    // two captures opening at once would each make one and lose the other.
    static std::mutex extension_lock;
    std::lock_guard lock(extension_lock);
    shm_usable_ = XShmQueryExtension(dpy_) == True;
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    randr_ = XRRQueryExtension(dpy_, &event_base, &error_base) && XRRQueryVersion(dpy_, &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 5));
  }

  // A lost server connection must end this capture, not the process.
  static void on_io_error(Display*, void* self) { static_cast<X11StillCapture*>(self)->io_failed_ = true; }

  // The XRandR primary monitor, else the first active one, else the whole screen; cut to the root.
  Rect primary_rect() {
    const int screen = DefaultScreen(dpy_);
    const Rect whole{0, 0, static_cast<unsigned>(DisplayWidth(dpy_, screen)),
                     static_cast<unsigned>(DisplayHeight(dpy_, screen))};
    Rect r = whole;
    if (randr_) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, root_, True, &count);
      if (monitors != nullptr) {
        const XRRMonitorInfo* pick = count > 0 ? &monitors[0] : nullptr;
        for (int i = 0; i < count; ++i) {
          if (monitors[i].primary) {
            pick = &monitors[i];
            break;
          }
        }
        if (pick != nullptr && pick->width > 0 && pick->height > 0) {
          r = Rect{pick->x, pick->y, static_cast<unsigned>(pick->width), static_cast<unsigned>(pick->height)};
        }
        XRRFreeMonitors(monitors);
      }
    }
    // Screen geometry may change under us; never ask for pixels outside the root window.
    const long x0 = std::max<long>(r.x, 0);
    const long y0 = std::max<long>(r.y, 0);
    const long x1 = std::min<long>(long{r.x} + r.width, whole.width);
    const long y1 = std::min<long>(long{r.y} + r.height, whole.height);
    if (x1 <= x0 || y1 <= y0) return Rect{};
    return Rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(x1 - x0),
                static_cast<unsigned>(y1 - y0)};
  }

  bool ensure_shm_image(unsigned width, unsigned height) {
    if (shm_image_ != nullptr && shm_width_ == width && shm_height_ == height) return true;
    drop_shm_image();
    // The image keeps a pointer to this record (obdata): it must be the member, not a copy.
    shm_ = XShmSegmentInfo{};
    XShmSegmentInfo& info = shm_;
    XImage* image =
        XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &info, width, height);
    if (image == nullptr) {
      shm_usable_ = false;
      return false;
    }
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
    // Readable by this user only, so no other local user can see the screen.
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) {
      XDestroyImage(image);
      shm_usable_ = false;
      return false;
    }
    void* addr = shmat(info.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(info.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      shm_usable_ = false;
      return false;
    }
    info.shmaddr = static_cast<char*>(addr);
    info.readOnly = False;
    image->data = info.shmaddr;
    bool attached = false;
    {
      ErrorWatch watch(dpy_);
      attached = XShmAttach(dpy_, &info) && watch.sync() && !io_failed_;
    }
    // Marked for removal at once: the segment lives only while we and the server keep it attached.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(info.shmaddr);
      image->data = nullptr;
      XDestroyImage(image);
      shm_usable_ = false;  // e.g. a server on another machine; XGetImage from now on
      return false;
    }
    shm_image_ = image;
    shm_width_ = width;
    shm_height_ = height;
    return true;
  }

  void drop_shm_image() {
    if (shm_image_ == nullptr) return;
    if (!io_failed_) {
      XShmDetach(dpy_, &shm_);
      XSync(dpy_, False);
    }
    shmdt(shm_.shmaddr);
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
  }

  ScreenImage view_of(XImage* image) {
    const auto width = static_cast<uint32_t>(image->width);
    const auto height = static_cast<uint32_t>(image->height);
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
        image->green_mask == 0xff00 && image->blue_mask == 0xff) {
      return ScreenImage{reinterpret_cast<const uint8_t*>(image->data), width, height,
                         static_cast<size_t>(image->bytes_per_line)};
    }
    // Any other pixel layout (a 16-bit screen, say) is converted once into our own buffer.
    converted_.resize(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        uint8_t* out = &converted_[(size_t{y} * width + x) * 4];
        out[0] = channel(p, image->blue_mask);
        out[1] = channel(p, image->green_mask);
        out[2] = channel(p, image->red_mask);
        out[3] = 0;
      }
    }
    return ScreenImage{converted_.data(), width, height, size_t{width} * 4};
  }

  Display* dpy_;
  std::string display_name_;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool shm_usable_ = false;
  bool randr_ = false;
  bool io_failed_ = false;
  bool used_shm_ = false;
  XShmSegmentInfo shm_{};
  XImage* shm_image_ = nullptr;
  unsigned shm_width_ = 0;
  unsigned shm_height_ = 0;
  XImage* plain_image_ = nullptr;
  std::vector<uint8_t> converted_;
};

// Never destroyed: closing connections while the process exits gains nothing.
std::mutex& g_pool_lock = *new std::mutex;
std::vector<std::unique_ptr<X11StillCapture>>& g_pool = *new std::vector<std::unique_ptr<X11StillCapture>>;

}  // namespace

void StillCaptureRelease::operator()(StillCapture* capture) const {
  std::unique_ptr<X11StillCapture> owned(static_cast<X11StillCapture*>(capture));
  if (!owned->reusable()) return;
  std::lock_guard lock(g_pool_lock);
  g_pool.push_back(std::move(owned));
}

StillCapturePtr open_still_capture() {
  for (;;) {
    std::unique_ptr<X11StillCapture> pooled;
    {
      std::lock_guard lock(g_pool_lock);
      if (g_pool.empty()) break;
      pooled = std::move(g_pool.back());
      g_pool.pop_back();
    }
    if (pooled->reusable()) return StillCapturePtr(pooled.release());
  }
  return StillCapturePtr(X11StillCapture::open().release());
}

}  // namespace lf
