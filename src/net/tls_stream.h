#pragma once
// The TLS server connection over one accepted TCP socket.

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/unique_fd.h"
#include "net/socket_hangup.h"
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

  // With a deadline every read and write (the handshake included) fails with a time-out once
  // it has passed, however the peer paces its bytes; without one (the start), each wait of
  // the socket is bounded by its own time-outs only.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Ends this connection from another thread; detached before the socket closes. Once it has
  // been used, reads, writes and flushes fail with SocketHangup::ended_error().
  const std::shared_ptr<SocketHangup>& hangup() const { return hangup_; }

 private:
  TlsStream(SSL* ssl, UniqueFd fd);
  // Waits for the socket within the deadline; false when SSL's failure `code` is not a wait.
  Result<bool> wait_for_socket(int code);
  // The error of a failed call: the hang-up's when the connection was ended here.
  std::unexpected<IoError> failure(IoError error) const;
  // Lets go of the connection: the hang-up first, then TLS, then the socket.
  void close();

  SSL* ssl_ = nullptr;
  UniqueFd fd_;  // freed after ssl_, which reads and writes it
  std::shared_ptr<SocketHangup> hangup_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace lf
