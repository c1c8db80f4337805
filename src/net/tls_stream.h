#pragma once
// The TLS server connection over one accepted TCP socket.

#include <openssl/ssl.h>

#include <memory>

#include "base/unique_fd.h"
#include "protocol/byte_stream.h"
#include "store/tls_identity.h"

namespace lf {

class TlsStream final : public ByteStream {
 public:
  // Takes ownership of `fd`. The handshake happens on the first read or write.
  static Result<TlsStream> accept(const TlsServerConfig& config, int fd);
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  ~TlsStream() override;

  Result<size_t> read_some(std::span<uint8_t> out) override;
  Result<size_t> write_some(std::span<const uint8_t> data) override;
  Result<void> flush() override;

 private:
  TlsStream(SSL* ssl, UniqueFd fd) : ssl_(ssl), fd_(std::move(fd)) {}
  SSL* ssl_ = nullptr;
  UniqueFd fd_;  // freed after ssl_, which reads and writes it
};

}  // namespace lf
