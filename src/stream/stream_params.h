#pragma once
// The numbers a stream fixes at its start, and the pointer position as the phone sees it.

#include <cstdint>

#include "protocol/stream_request.h"
#include "stream/streamed_monitor.h"

namespace lf {

struct StreamRates {
  uint32_t fps = 0;          // 5..60
  uint32_t kbps = 0;         // 500..20000
  uint32_t interval_ms = 0;  // 1000 / fps
  bool operator==(const StreamRates&) const = default;
};

StreamRates stream_rates(const StreamRequest& request);

struct OutputSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const OutputSize&) const = default;
};

// The source scaled down (never up) into the request's box, each side even and at least 16.
OutputSize output_size(uint32_t source_width, uint32_t source_height, const StreamRequest& request);

// One pointer coordinate across a side of `size` pixels starting at `origin`, as 0..65535.
uint16_t cursor_axis(int64_t pointer, int64_t origin, int64_t size);

}  // namespace lf
