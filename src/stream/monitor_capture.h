#pragma once
// The monitor a stream duplicates: the desktop's monitors in a fixed order, the one the phone asked
// for, and its pictures.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/monitor_duplication.h"
#include "stream/streamed_monitor.h"

namespace lf {

struct MonitorCapture {
  DuplicationPtr duplication;
  MonitorRect rect;  // at opening
  uint32_t picture_width = 0;
  uint32_t picture_height = 0;
  unsigned index = 0;
  unsigned count = 0;
};

// Positions into `monitors` in stream order: a monitor at 0,0 first, then by left, then by top;
// equal ones keep their listed order.
std::vector<size_t> monitor_order(std::span<const MonitorRect> monitors);

// Index = monitor mod the number of monitors. Fails with kDxgiNotFound when there are none.
HResult<MonitorCapture> open_monitor_capture(DuplicationBackend& backend, uint8_t monitor);

// A new picture, lent by the duplication until the next call or the close (its size also lands in
// picture_width/height), none when nothing changed within the time-out, or the failure.
HResult<std::optional<ScreenImage>> acquire_frame(MonitorCapture& capture, uint32_t timeout_ms);

void close_monitor_capture(MonitorCapture& capture);

}  // namespace lf
