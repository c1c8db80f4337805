#pragma once
// The one process-wide slot naming the monitor a stream is showing.

#include <cstdint>
#include <optional>

namespace lf {

struct MonitorRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const MonitorRect&) const = default;
};

void set_streamed_monitor(std::optional<MonitorRect> rect);
std::optional<MonitorRect> streamed_monitor();

}  // namespace lf
