/*
 * Watches the bytes the session reads, parsing frame headers until a whole Hello frame has passed,
 * then clears the TLS deadline.
 */
#include "net/hello_gate.h"

#include "protocol/frame.h"

namespace lf {

HelloGate::HelloGate(TlsStream& tls, std::chrono::steady_clock::time_point deadline) : tls_(tls) {
  tls_.set_deadline(deadline);
}

Result<size_t> HelloGate::read_some(std::span<uint8_t> out) {
  auto n = tls_.read_some(out);
  if (n && !open_) follow(out.first(*n));
  return n;
}

void HelloGate::follow(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size() && !open_;) {
    if (body_left_ == 0) {
      header_[header_have_++] = bytes[i++];
      if (header_have_ < 2) continue;
      header_have_ = 0;
      // Lengths are two bytes, low byte first: 0x05 0x00 gives 5 bytes of kind and payload.
      body_left_ = static_cast<size_t>(header_[0]) | (static_cast<size_t>(header_[1]) << 8);
      body_started_ = false;
      // A zero length ends the session anyway.
      continue;
    }
    if (!body_started_) {
      // The first body byte is the kind, even when the body spans several reads.
      kind_ = bytes[i];
      body_started_ = true;
    }
    const size_t take = std::min(body_left_, bytes.size() - i);
    body_left_ -= take;
    i += take;
    if (body_left_ == 0 && kind_ == MessageKind::Hello) {
      open_ = true;
      tls_.set_deadline(std::nullopt);
    }
  }
}

}  // namespace lf
