#pragma once
// The phone's side of a connection, for tests: TCP to 127.0.0.1, TLS without certificate
// checks (tests compare the fingerprint themselves), frames through protocol/frame.h.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/byte_stream.h"
#include "protocol/frame.h"

namespace lf::test {

// A plain TCP connection to 127.0.0.1:port, or -1; from the loopback address `from`
// ("127.0.0.2", say) when one is given.
int connect_tcp(uint16_t port, const char* from = nullptr);

class TlsClient final : public ByteStream {
 public:
  // Connects to 127.0.0.1:port (from `from`, as connect_tcp) and completes the TLS handshake.
  static Result<TlsClient> connect(uint16_t port,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                   const char* from = nullptr);
  // Runs the handshake over a socket that is already connected (owned from here on).
  static Result<TlsClient> over_socket(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(15));

  TlsClient(TlsClient&&) noexcept;
  TlsClient& operator=(TlsClient&&) = delete;
  ~TlsClient() override;

  Result<size_t> read_some(std::span<uint8_t> out) override;
  Result<size_t> write_some(std::span<const uint8_t> data) override;
  Result<void> flush() override { return {}; }

  Result<Frame> read_frame() { return lf::read_frame(*this); }
  Result<void> write_frame(uint8_t kind, std::span<const uint8_t> payload = {}) {
    return lf::write_frame(*this, kind, payload);
  }

  // The server certificate's DER bytes and their SHA-256 in lower-case hex.
  std::vector<uint8_t> server_certificate() const;
  std::string server_fingerprint() const;
  // The negotiated protocol, e.g. "TLSv1.3".
  std::string protocol_version() const;
  // True when the server closed the connection (end of stream, reset or a TLS alert) within
  // `wait`; anything the server sends meanwhile is read and dropped.
  bool closed_by_peer(std::chrono::milliseconds wait);

  int fd() const { return fd_; }

 private:
  TlsClient(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  std::chrono::milliseconds timeout_{15000};
};

}  // namespace lf::test
