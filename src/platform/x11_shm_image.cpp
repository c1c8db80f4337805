/*
 * Reads screen areas into an XImage whose pixel buffer is a System V shared memory segment that
 * both this process and the X server attach, and turns any XImage into a blue, green, red, unused
 * view. read calls ensure, which keeps the current image while the size is unchanged and otherwise
 * drops it with reset and builds a new segment. Any failure while building clears usable_, and
 * nothing here sets it again, so later reads return null at once. bgra_view hands out the image's
 * own bytes when they already have that layout, and converts into the caller's scratch buffer
 * otherwise.
 */
#include "platform/x11_shm_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11_display.h"

namespace lf::x11 {
namespace {

// Counts the zero bits below the mask's lowest set bit, so 0xff00 gives 8; an empty mask gives 0.
int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A missing channel yields 0 and avoids dividing by a zero max.
  if (mask == 0) return 0;
  const unsigned long max = mask >> mask_shift(mask);
  // Scales a field of any width to 0..255: for the 5-bit mask 0xf800 the shift is 11 and max is
  // 31, so a field of 31 gives 255 and 16 gives 4080/31 = 131.
  return static_cast<uint8_t>(((pixel & mask) >> mask_shift(mask)) * 255 / max);
}

}  // namespace

// The image keeps a pointer to this record (obdata), so it lives apart from the image.
struct ShmImage::Segment {
  XShmSegmentInfo info{};
};

ShmImage::ShmImage(XDisplay* dpy)
    : dpy_(dpy), usable_(has_shared_memory(dpy)), segment_(std::make_unique<Segment>()) {}

ShmImage::~ShmImage() {
  reset();
}

XImage* ShmImage::read(unsigned long drawable, int x, int y, unsigned width, unsigned height) {
  if (!usable_ || !ensure(width, height)) return nullptr;
  ErrorWatch watch(dpy_);
  const Bool got = XShmGetImage(dpy_, drawable, image_, x, y, AllPlanes);
  // A false return, a server error or a lost connection all give null, but usable_ stays set, so
  // the next call tries shared memory again.
  if (!got || !watch.ok() || display_lost(dpy_)) return nullptr;
  return image_;
}

bool ShmImage::ensure(unsigned width, unsigned height) {
  // At the same size the existing segment is reused, so steady captures allocate nothing new.
  if (image_ != nullptr && width_ == width && height_ == height) return true;
  reset();
  XShmSegmentInfo& info = segment_->info;
  info = XShmSegmentInfo{};
  const int screen = DefaultScreen(dpy_);
  XImage* image =
      XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), static_cast<unsigned>(DefaultDepth(dpy_, screen)),
                      ZPixmap, nullptr, &info, width, height);
  if (image == nullptr) {
    usable_ = false;
    return false;
  }
  // Sized from the server's row stride, which may exceed width times bytes per pixel.
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
  // Readable by this user only, so no other local user can see the screen.
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) {
    XDestroyImage(image);
    usable_ = false;
    return false;
  }
  void* addr = shmat(info.shmid, nullptr, 0);
  // shmat reports failure as (void*)-1 rather than null; the segment is removed so it does not
  // outlive the process.
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    usable_ = false;
    return false;
  }
  info.shmaddr = static_cast<char*>(addr);
  info.readOnly = False;
  image->data = info.shmaddr;
  bool attached = false;
  {
    ErrorWatch watch(dpy_);
    // The server reports a refused attach as an asynchronous error, so the watch syncs before the
    // result is read.
    attached = XShmAttach(dpy_, &info) && watch.sync() && !display_lost(dpy_);
  }
  // Marked for removal at once: the segment lives only while we and the server keep it attached.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(info.shmaddr);
    // data is cleared first because XDestroyImage would otherwise free the shmat address as heap
    // memory.
    image->data = nullptr;
    XDestroyImage(image);
    usable_ = false;  // e.g. a server on another machine
    return false;
  }
  image_ = image;
  width_ = width;
  height_ = height;
  return true;
}

void ShmImage::reset() {
  if (image_ == nullptr) return;
  XShmSegmentInfo& info = segment_->info;
  // With the connection gone the server side is skipped; only the local attachment and the image
  // are released.
  if (!display_lost(dpy_)) {
    ErrorWatch watch(dpy_);
    XShmDetach(dpy_, &info);
    XSync(dpy_, False);
  }
  shmdt(info.shmaddr);
  image_->data = nullptr;
  XDestroyImage(image_);
  image_ = nullptr;
}

ScreenImage bgra_view(XImage* image, std::vector<uint8_t>& scratch) {
  const auto width = static_cast<uint32_t>(image->width);
  const auto height = static_cast<uint32_t>(image->height);
  // Little-endian 32-bit pixels with red in the high byte already lie in memory as blue, green,
  // red, unused, so the image is viewed in place with its own stride.
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
      image->green_mask == 0xff00 && image->blue_mask == 0xff) {
    return ScreenImage{reinterpret_cast<const uint8_t*>(image->data), width, height,
                       static_cast<size_t>(image->bytes_per_line)};
  }
  scratch.resize(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      uint8_t* out = &scratch[(size_t{y} * width + x) * 4];
      out[0] = channel(p, image->blue_mask);
      out[1] = channel(p, image->green_mask);
      out[2] = channel(p, image->red_mask);
      out[3] = 0;
    }
  }
  return ScreenImage{scratch.data(), width, height, size_t{width} * 4};
}

}  // namespace lf::x11
