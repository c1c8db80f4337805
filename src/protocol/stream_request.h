#pragma once
// What a StartStream message asks for; the stream session clamps the values.

#include <cstdint>
#include <optional>
#include <span>

namespace lf {

struct StreamRequest {
  uint16_t max_width = 0;
  uint16_t max_height = 0;
  uint16_t bitrate_kbps = 0;
  uint8_t fps = 0;
  uint8_t monitor = 0;
  bool reserved_flag = false;
  bool sound = false;

  bool operator==(const StreamRequest&) const = default;
};

inline constexpr size_t kStartStreamMin = 8;

// None when the payload is shorter than 8 bytes; byte 8, when present, is the monitor index.
std::optional<StreamRequest> parse_stream_request(std::span<const uint8_t> payload);

}  // namespace lf
