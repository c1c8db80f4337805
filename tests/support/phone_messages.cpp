/*
 * Builds the frames a phone sends and turns frames to and from their wire bytes through WireWriter
 * and WireReader. PrintTo lets gtest show a Frame in failure messages.
 */
#include "support/phone_messages.h"

#include "protocol/wire.h"
#include "store/uuid.h"

namespace lf {
void PrintTo(const Frame& f, std::ostream* os) {
  *os << "Frame{kind " << int(f.kind) << ", payload";
  for (uint8_t b : f.payload) *os << ' ' << int(b);
  *os << '}';
}
}  // namespace lf

namespace lf::test {

Bytes encode_frame(uint8_t kind, std::span<const uint8_t> payload) {
  // The length field counts the kind byte plus the payload, so a 3-byte payload gets length 4 and
  // 6 bytes in all; the 3 in the capacity is the two length bytes and the kind byte.
  WireWriter w(payload.size() + 3);
  w.u16(static_cast<uint16_t>(payload.size() + 1)).u8(kind).bytes(payload);
  return w.take();
}

std::vector<Frame> decode_frames(std::span<const uint8_t> bytes) {
  std::vector<Frame> out;
  WireReader r(bytes);
  for (;;) {
    auto len = r.u16();
    // A missing or zero length ends the split. Zero could not hold a kind byte, so every body read
    // afterwards has at least one byte for the kind.
    if (!len || *len == 0) break;
    auto body = r.bytes(*len);
    if (!body) break;
    out.push_back(Frame{(*body)[0], Bytes(body->begin() + 1, body->end())});
  }
  return out;
}

Frame hello_raw_name(const DeviceId& id, std::span<const uint8_t> name_bytes, uint16_t version) {
  WireWriter w;
  // Payload: u16 version, the 16-byte id, one length byte, then the name bytes as given.
  w.u16(version).bytes(id).u8(static_cast<uint8_t>(name_bytes.size())).bytes(name_bytes);
  return {MessageKind::Hello, w.take()};
}

Frame hello(const DeviceId& id, std::string_view name, uint16_t version) {
  return hello_raw_name(id, std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()), version);
}

Frame pair_pin(std::string_view pin) {
  return {MessageKind::PairPin, Bytes(pin.begin(), pin.end())};
}
Frame pair_qr(std::span<const uint8_t> secret) {
  return {MessageKind::PairQr, Bytes(secret.begin(), secret.end())};
}
Frame auth(std::span<const uint8_t> token) {
  return {MessageKind::Auth, Bytes(token.begin(), token.end())};
}
Frame ping(uint32_t value) {
  return {MessageKind::Ping, WireWriter().u32(value).take()};
}
Frame bye() {
  return {MessageKind::Bye, {}};
}
Frame power(uint8_t action) {
  return {MessageKind::Power, {action}};
}
Frame mouse_move(int16_t dx, int16_t dy) {
  return {MessageKind::MouseMove, WireWriter().i16(dx).i16(dy).take()};
}
Frame text(std::string_view utf8) {
  return {MessageKind::Text, Bytes(utf8.begin(), utf8.end())};
}
Frame gamepad() {
  // Twelve zero bytes, the same size as kPadState.
  return {MessageKind::Gamepad, Bytes(12, 0)};
}
Frame start_stream(uint16_t w, uint16_t h, uint8_t fps, uint16_t kbps, uint8_t flags) {
  // Eight bytes: width, height, fps, kbps and flags, in that order.
  return {MessageKind::StartStream, WireWriter().u16(w).u16(h).u8(fps).u16(kbps).u8(flags).take()};
}
Frame raw(uint8_t kind, Bytes payload) {
  return {kind, std::move(payload)};
}

Frame error_frame(uint8_t code, std::string_view text) {
  return {MessageKind::Error, error_payload(code, text)};
}
Frame pong(uint32_t value) {
  return {MessageKind::Pong, WireWriter().u32(value).take()};
}

std::string device_id_text(const DeviceId& id) {
  return format_uuid(id);
}

}  // namespace lf::test
