#pragma once
// The phone side of a connection for end-to-end tests: the TLS client plus the usual
// exchanges (hello, pairing, authentication).

#include <array>
#include <chrono>
#include <string>

#include "protocol/frame.h"
#include "support/phone_messages.h"
#include "support/tls_client.h"

namespace lf::test {

using Token = std::array<uint8_t, 32>;

class PhoneClient {
 public:
  // From the loopback address `from` when one is given (see connect_tcp).
  static Result<PhoneClient> connect(uint16_t port,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                     const char* from = nullptr);
  // Tries for about 5 s while a freshly started server comes up; the last error when it never does.
  static Result<PhoneClient> connect_when_ready(uint16_t port);

  TlsClient& tls() { return tls_; }
  Result<void> send(const Frame& frame) { return tls_.write_frame(frame.kind, frame.payload); }
  Result<Frame> receive() { return tls_.read_frame(); }
  // Sends the frame and reads one reply.
  Result<Frame> request(const Frame& frame);
  bool closed_by_server(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return tls_.closed_by_peer(wait);
  }

  // Hello, then PairPin with the PIN: the token from Paired.
  Result<Token> pair_with_pin(const DeviceId& id, std::string_view name, std::string_view pin);
  // Hello, then PairQr with the secret: the token from Paired.
  Result<Token> pair_with_qr(const DeviceId& id, std::string_view name, std::span<const uint8_t> secret);
  // Hello, then Auth with the token; succeeds on AuthOk.
  Result<void> authenticate(const DeviceId& id, std::string_view name, const Token& token);

  // "127.0.0.1:port" of this end, as the server's log lines show the peer.
  std::string local_address() const;

 private:
  explicit PhoneClient(TlsClient tls) : tls_(std::move(tls)) {}
  TlsClient tls_;
};

}  // namespace lf::test
