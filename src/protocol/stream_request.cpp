/*
 * Decodes a StartStream payload in wire order: width, height, fps, bitrate and flags, then an
 * optional monitor byte.
 */
#include "protocol/stream_request.h"

#include "protocol/frame.h"
#include "protocol/wire.h"

namespace lf {

std::optional<StreamRequest> parse_stream_request(std::span<const uint8_t> payload) {
  WireReader r(payload);
  auto width = r.u16();
  auto height = r.u16();
  auto fps = r.u8();
  auto bitrate = r.u16();
  auto flags = r.u8();
  // If any of the first 8 bytes is missing the result is nullopt; bytes after the monitor byte are
  // ignored.
  if (!width || !height || !fps || !bitrate || !flags) return std::nullopt;
  StreamRequest req;
  req.max_width = *width;
  req.max_height = *height;
  req.fps = *fps;
  req.bitrate_kbps = *bitrate;
  req.reserved_flag = (*flags & StreamFlags::Reserved) != 0;
  req.sound = (*flags & StreamFlags::Sound) != 0;
  req.monitor = r.u8().value_or(0);
  return req;
}

}  // namespace lf
