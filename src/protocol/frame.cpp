/*
 * Reads and writes length-prefixed frames on a ByteStream. read_frame reads the two length bytes,
 * then the kind and payload together. write_frame packs the header and payload into a FrameBuffer,
 * writes it with one write_all and then flushes.
 */
#include "protocol/frame.h"

#include <algorithm>

namespace lf {

Result<Frame> read_frame(ByteStream& stream) {
  uint8_t len_bytes[2];
  if (auto r = read_exact(stream, len_bytes); !r) return std::unexpected(r.error());
  // Little-endian: bytes 0x05 0x00 mean 5, which is a kind byte plus 4 payload bytes.
  const size_t len = static_cast<size_t>(len_bytes[0]) | (static_cast<size_t>(len_bytes[1]) << 8);
  // Zero is refused because the kind byte must be present; the upper bound is checked before any
  // buffer is allocated.
  if (len == 0 || len > kMaxFrameLength) return fail(ErrorKind::InvalidData, "frame length");

  Frame frame;
  frame.payload.resize(len);
  if (auto r = read_exact(stream, frame.payload); !r) return std::unexpected(r.error());
  frame.kind = frame.payload[0];
  frame.payload.erase(frame.payload.begin());  // moved down in place, no second buffer
  return frame;
}

std::span<uint8_t> FrameBuffer::start(uint8_t kind, size_t size) {
  // Three header bytes come first: two for the length and one for the kind.
  bytes_.resize(size + 3);
  const size_t len = size + 1;
  bytes_[0] = static_cast<uint8_t>(len);
  bytes_[1] = static_cast<uint8_t>(len >> 8);
  bytes_[2] = kind;
  return std::span(bytes_).subspan(3);
}

Result<void> FrameBuffer::send(ByteStream& stream) const {
  return write_all(stream, bytes_);
}

Result<void> write_frame(ByteStream& stream, uint8_t kind, std::span<const uint8_t> payload) {
  // At most 4095 payload bytes keeps the length, which is payload plus kind, at no more than 4096.
  if (payload.size() > kMaxPayload) return fail(ErrorKind::InvalidInput, "frame too long");
  FrameBuffer frame;
  std::ranges::copy(payload, frame.start(kind, payload.size()).begin());
  if (auto r = frame.send(stream); !r) return r;
  return stream.flush();
}

std::vector<uint8_t> error_payload(uint8_t code, std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() + 2);
  out.push_back(code);
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Result<void> send_error(ByteStream& stream, uint8_t code, std::string_view text) {
  return write_frame(stream, MessageKind::Error, error_payload(code, text));
}

}  // namespace lf
