#pragma once
// The Screenshot request inside a phone session.

#include <cstdint>
#include <string>

#include "protocol/byte_stream.h"
#include "store/shared_state.h"

namespace lf {

struct ScreenshotRequest {
  uint16_t max_width = 0;
  uint16_t max_height = 0;
  uint8_t quality = 0;
};

// Sends the picture as ScreenshotChunk frames or answers ScreenRefused. `shot_counter` is the
// connection's (0 until the first picture). Fails only with the write error that ends the session.
Result<void> handle_screenshot(ByteStream& stream, SharedState& shared, const ScreenshotRequest& request,
                               const std::string& phone_name, uint32_t& shot_counter);

}  // namespace lf
