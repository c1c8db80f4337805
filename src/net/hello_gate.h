#pragma once
// A stranger has this long from its accept to finish the TLS handshake and send its Hello;
// the gate lends the stream to the session and lifts the deadline once a whole Hello frame
// has been read. From then on the socket's own time-outs bound each wait.

#include <chrono>

#include "net/tls_stream.h"

namespace lf {

inline constexpr std::chrono::seconds kHelloDeadline{10};

class HelloGate final : public ByteStream {
 public:
  HelloGate(TlsStream& tls, std::chrono::steady_clock::time_point deadline);

  Result<size_t> read_some(std::span<uint8_t> out) override;
  Result<size_t> write_some(std::span<const uint8_t> data) override { return tls_.write_some(data); }
  Result<void> flush() override { return tls_.flush(); }

  bool hello_seen() const { return open_; }

 private:
  // Follows the frames in the bytes read until the end of the first Hello.
  void follow(std::span<const uint8_t> bytes);

  TlsStream& tls_;
  bool open_ = false;
  uint8_t header_[2] = {};
  size_t header_have_ = 0;
  size_t body_left_ = 0;  // bytes of the current frame's kind and payload still to come
  bool body_started_ = false;
  uint8_t kind_ = 0;
};

}  // namespace lf
