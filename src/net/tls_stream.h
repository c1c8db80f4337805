#pragma once
// The TLS server connection over one accepted TCP socket.

#include <openssl/ssl.h>

#include <memory>

#include "protocol/byte_stream.h"
#include "store/tls_identity.h"

namespace lf {

class TlsStream final : public ByteStream {
 public:
  // Takes ownership of `fd`. The handshake happens on the first read or write.
  static Result<TlsStream> accept(const TlsServerConfig& config, int fd);
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream() override;

  Result<size_t> read_some(std::span<uint8_t> out) override;
  Result<size_t> write_some(std::span<const uint8_t> data) override;
  Result<void> flush() override;

 private:
  TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

}  // namespace lf
