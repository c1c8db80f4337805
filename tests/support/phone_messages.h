#pragma once
// What a phone sends: frame encoding and the payload of each phone-to-PC message.

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame.h"

namespace lf {
inline bool operator==(const Frame& a, const Frame& b) {
  return a.kind == b.kind && a.payload == b.payload;
}
void PrintTo(const Frame& f, std::ostream* os);
}  // namespace lf

namespace lf::test {

using Bytes = std::vector<uint8_t>;
using DeviceId = std::array<uint8_t, 16>;

// A whole frame on the wire: u16 length, kind, payload.
Bytes encode_frame(uint8_t kind, std::span<const uint8_t> payload = {});
inline Bytes encode_frame(const Frame& f) {
  return encode_frame(f.kind, f.payload);
}
// Splits bytes written by the server into frames; a cut-off tail is dropped.
std::vector<Frame> decode_frames(std::span<const uint8_t> bytes);

Frame hello(const DeviceId& id, std::string_view name, uint16_t version = 1);
Frame hello_raw_name(const DeviceId& id, std::span<const uint8_t> name_bytes, uint16_t version = 1);
Frame pair_pin(std::string_view pin);
Frame pair_qr(std::span<const uint8_t> secret);
Frame auth(std::span<const uint8_t> token);
Frame ping(uint32_t value);
Frame bye();
Frame power(uint8_t action);
Frame mouse_move(int16_t dx, int16_t dy);
Frame text(std::string_view utf8);
Frame gamepad();
Frame start_stream(uint16_t w, uint16_t h, uint8_t fps, uint16_t kbps, uint8_t flags);
Frame raw(uint8_t kind, Bytes payload = {});

// What the server sends back.
Frame error_frame(uint8_t code, std::string_view text);
Frame pong(uint32_t value);

// The hyphenated text form of a device id.
std::string device_id_text(const DeviceId& id);

}  // namespace lf::test
