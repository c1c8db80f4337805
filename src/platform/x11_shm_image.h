#pragma once
// Screen areas read through MIT-SHM into an image shared with the server, for the X11 backends
// (still capture, duplication). The display comes from x11::open_display.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/still_capture.h"
#include "platform/x11_display.h"

struct _XImage;

namespace lf::x11 {

class ShmImage {
 public:
  explicit ShmImage(XDisplay* dpy);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // False once the server refused shared memory (a server on another machine, say): the
  // caller reads with XGetImage from then on.
  bool usable() const { return usable_; }
  // Reads width x height pixels of `drawable` from x,y into the image, made or remade at that
  // size first; null when that fails (see usable()). The image stays valid until the next call.
  _XImage* read(unsigned long drawable, int x, int y, unsigned width, unsigned height);
  // Gives the segment back; must come before the display is closed.
  void reset();

 private:
  bool ensure(unsigned width, unsigned height);

  struct Segment;
  XDisplay* dpy_;
  bool usable_;
  std::unique_ptr<Segment> segment_;
  _XImage* image_ = nullptr;
  unsigned width_ = 0;
  unsigned height_ = 0;
};

// The image as 4 bytes per pixel (blue, green, red, unused); any other pixel layout (a 16-bit
// screen, say) is converted into `scratch`, which the view then points into.
ScreenImage bgra_view(_XImage* image, std::vector<uint8_t>& scratch);

}  // namespace lf::x11
