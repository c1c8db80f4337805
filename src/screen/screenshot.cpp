#include "screen/screenshot.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "protocol/frame.h"
#include "protocol/wire.h"
#include "screen/jpeg_encoder.h"
#include "screen/screen_capture.h"
#include "screen/screenshot_chunks.h"
#include "store/log.h"

namespace lf {
namespace {

constexpr uint16_t kMinWidth = 160;
constexpr uint16_t kMinHeight = 120;

Result<void> refuse(ByteStream& stream, SharedState& shared, const std::string& phone_name, uint8_t reason) {
  if (reason == ScreenRefusal::ScreenTurnedOff) {
    log_line(shared, pick_text("«" + phone_name + "» quiso ver la pantalla: desactivado en este PC",
                               "“" + phone_name + "” tried to view the screen: turned off on this PC"));
  } else {
    log_line(shared, pick_text("«" + phone_name + "» quiso ver la pantalla: no disponible aquí",
                               "“" + phone_name + "” tried to view the screen: not available here"));
  }
  return write_frame(stream, MessageKind::ScreenRefused, std::span(&reason, 1));
}

}  // namespace

Result<void> send_screenshot_chunks(ByteStream& stream, uint32_t shot_id, uint16_t cursor_x,
                                    uint16_t cursor_y, std::span<const uint8_t> jpeg) {
  const size_t count = (jpeg.size() + kChunkSize - 1) / kChunkSize;
  for (size_t index = 0; index < count; ++index) {
    const auto piece =
        jpeg.subspan(index * kChunkSize, std::min(kChunkSize, jpeg.size() - index * kChunkSize));
    WireWriter w(12 + piece.size());
    w.u32(shot_id)
        .u16(static_cast<uint16_t>(index))
        .u16(static_cast<uint16_t>(count))
        .u16(cursor_x)
        .u16(cursor_y)
        .bytes(piece);
    if (auto sent = write_frame(stream, MessageKind::ScreenshotChunk, w.buffer()); !sent) return sent;
  }
  return {};
}

Result<void> handle_screenshot(ByteStream& stream, SharedState& shared, const ScreenshotRequest& request,
                               const std::string& phone_name, uint32_t& shot_counter) {
  bool allowed = false;
  {
    std::lock_guard lock(shared.state_lock);
    allowed = shared.state.config.allow_screen;
  }
  if (!allowed) return refuse(stream, shared, phone_name, ScreenRefusal::ScreenTurnedOff);

  const uint16_t max_width = std::max(request.max_width, kMinWidth);
  const uint16_t max_height = std::max(request.max_height, kMinHeight);
  const std::optional<ScreenCapture> capture = capture_screen(max_width, max_height);
  if (!capture) return refuse(stream, shared, phone_name, ScreenRefusal::ScreenUnavailable);
  const auto jpeg =
      encode_jpeg(capture->pixels, capture->width, capture->height, screenshot_quality(request.quality));
  // The chunk count is a u16: a file that needs more pieces cannot be described.
  if (!jpeg || jpeg->size() > kChunkSize * std::numeric_limits<uint16_t>::max()) {
    return refuse(stream, shared, phone_name, ScreenRefusal::ScreenUnavailable);
  }

  if (shot_counter == 0) {
    log_line(shared, pick_text("«" + phone_name + "» está viendo la pantalla",
                               "“" + phone_name + "” is viewing the screen"));
  }
  shot_counter = shot_counter == std::numeric_limits<uint32_t>::max() ? 1 : shot_counter + 1;
  return send_screenshot_chunks(stream, shot_counter, capture->cursor_x, capture->cursor_y, *jpeg);
}

}  // namespace lf
