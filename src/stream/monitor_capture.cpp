/*
 * Picks the monitor a stream duplicates and wraps its duplication. monitor_order sorts the listed
 * desktop areas into a fixed stream order, and open_monitor_capture maps the phone's number onto
 * that order and duplicates the chosen area. acquire_frame then pulls pictures until
 * close_monitor_capture drops the duplication.
 */
#include "stream/monitor_capture.h"

#include <algorithm>
#include <numeric>

namespace lf {

std::vector<size_t> monitor_order(std::span<const MonitorRect> monitors) {
  std::vector<size_t> order(monitors.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    const MonitorRect& x = monitors[a];
    const MonitorRect& y = monitors[b];
    const bool x_origin = x.left == 0 && x.top == 0;
    const bool y_origin = y.left == 0 && y.top == 0;
    // Example: areas at (1920,0), (0,0) and (-1280,0) come out as positions 1, 2, 0, the origin
    // one first and then by left edge.
    if (x_origin != y_origin) return x_origin;
    // Two monitors both at the origin compare equal, so the stable sort keeps their listed order.
    if (x_origin) return false;
    if (x.left != y.left) return x.left < y.left;
    return x.top < y.top;
  });
  return order;
}

HResult<MonitorCapture> open_monitor_capture(DuplicationBackend& backend, uint8_t monitor) {
  auto listed = backend.list_monitors();
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) return hr_fail(hr::kDxgiNotFound, "no monitor is attached to the desktop");
  std::vector<MonitorRect> rects;
  rects.reserve(listed->size());
  for (const DesktopArea& a : *listed) rects.push_back(MonitorRect{a.left, a.top, a.width, a.height});
  const std::vector<size_t> order = monitor_order(rects);
  const unsigned count = static_cast<unsigned>(order.size());
  // Numbers past the end wrap: monitor 5 with three monitors picks the third in order.
  const unsigned index = monitor % count;
  const DesktopArea& chosen = (*listed)[order[index]];
  auto duplication = backend.duplicate(chosen);
  if (!duplication) return std::unexpected(duplication.error());
  MonitorCapture capture;
  capture.duplication = std::move(*duplication);
  capture.rect = rects[order[index]];
  // Negative sizes become 0.
  capture.picture_width = static_cast<uint32_t>(std::max(chosen.width, 0));
  capture.picture_height = static_cast<uint32_t>(std::max(chosen.height, 0));
  capture.index = index;
  capture.count = count;
  return capture;
}

HResult<std::optional<ScreenImage>> acquire_frame(MonitorCapture& capture, uint32_t timeout_ms) {
  if (!capture.duplication) return hr_fail(hr::kDxgiAccessLost, "the capture is closed");
  auto frame = capture.duplication->acquire_frame(timeout_ms);
  // A failure or an empty result leaves the last known picture size.
  if (frame && *frame) {
    capture.picture_width = (*frame)->width;
    capture.picture_height = (*frame)->height;
  }
  return frame;
}

void close_monitor_capture(MonitorCapture& capture) {
  capture.duplication.reset();
}

}  // namespace lf
