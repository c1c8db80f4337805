#pragma once
// Sending one JPEG file as ScreenshotChunk frames.

#include <cstdint>
#include <span>

#include "protocol/byte_stream.h"

namespace lf {

// Cuts the file into 4000-byte pieces (the last one shorter) and sends each as one ScreenshotChunk
// with the shot id, its index, the count and the pointer. Stops at the first failed write.
Result<void> send_screenshot_chunks(ByteStream& stream, uint32_t shot_id, uint16_t cursor_x,
                                    uint16_t cursor_y, std::span<const uint8_t> jpeg);

}  // namespace lf
