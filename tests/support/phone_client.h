#pragma once
// The phone side of a connection for end-to-end tests: TLS over loopback TCP, frames, and the
// usual exchanges (hello, pairing, authentication).

#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "protocol/byte_stream.h"
#include "protocol/frame.h"
#include "support/phone_messages.h"

namespace lf::test {

using Token = std::array<uint8_t, 32>;

class PhoneClient final : public ByteStream {
 public:
  // Connects to 127.0.0.1:port and completes the TLS handshake (the server's self-signed
  // certificate is accepted; its fingerprint can be read afterwards).
  static Result<PhoneClient> connect(uint16_t port,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15));
  PhoneClient(PhoneClient&&) noexcept;
  PhoneClient& operator=(PhoneClient&&) noexcept;
  ~PhoneClient() override;

  Result<void> send(const Frame& frame) { return write_frame(*this, frame.kind, frame.payload); }
  Result<Frame> receive() { return read_frame(*this); }
  // Sends the frame and reads one reply.
  Result<Frame> request(const Frame& frame);
  // True when the server has closed the connection (the next read ends the stream).
  bool closed_by_server();

  // Hello, then PairPin with the PIN: the token from Paired.
  Result<Token> pair_with_pin(const DeviceId& id, std::string_view name, std::string_view pin);
  // Hello, then PairQr with the secret: the token from Paired.
  Result<Token> pair_with_qr(const DeviceId& id, std::string_view name, std::span<const uint8_t> secret);
  // Hello, then Auth with the token; succeeds on AuthOk.
  Result<void> authenticate(const DeviceId& id, std::string_view name, const Token& token);

  // SHA-256 of the server's certificate, lower-case hex.
  std::string server_fingerprint() const;
  // The local address text "127.0.0.1:port" as the server sees it.
  std::string local_address() const;

  Result<size_t> read_some(std::span<uint8_t> out) override;
  Result<size_t> write_some(std::span<const uint8_t> data) override;
  Result<void> flush() override { return {}; }

 private:
  PhoneClient() = default;
  void reset();
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

}  // namespace lf::test
