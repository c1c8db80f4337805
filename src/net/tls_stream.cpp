#include "net/tls_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <utility>

#include "platform/broken_pipe.h"

namespace lf {

namespace {

// Turns a failed SSL call into an I/O error; `saved_errno` is errno right after the call.
IoError tls_error(SSL* ssl, int ret, int saved_errno) {
  switch (SSL_get_error(ssl, ret)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // A blocking socket only says "try again" when its time-out ran out.
      ERR_clear_error();
      return IoError::from_errno(saved_errno ? saved_errno : EAGAIN);
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        if (saved_errno) return IoError::from_errno(saved_errno);
        return IoError{ErrorKind::UnexpectedEof, "peer closed connection without sending TLS close_notify"};
      }
      return IoError{ErrorKind::InvalidData, openssl_error_text()};
    case SSL_ERROR_ZERO_RETURN: return IoError{ErrorKind::UnexpectedEof, "TLS connection closed"};
    default: return IoError{ErrorKind::InvalidData, openssl_error_text()};
  }
}

}  // namespace

Result<TlsStream> TlsStream::accept(const TlsServerConfig& config, int raw_fd) {
  UniqueFd fd(raw_fd);
  platform::fail_writes_on_broken_pipe();
  ERR_clear_error();
  SSL* ssl = config ? SSL_new(config.get()) : nullptr;
  if (!ssl || SSL_set_fd(ssl, fd.get()) != 1) {
    const std::string text = openssl_error_text();
    if (ssl) SSL_free(ssl);
    return fail(ErrorKind::Other, text);
  }
  SSL_set_accept_state(ssl);
  return TlsStream(ssl, std::move(fd));
}

TlsStream::TlsStream(SSL* ssl, UniqueFd fd)
    : ssl_(ssl), fd_(std::move(fd)), hangup_(std::make_shared<SocketHangup>(fd_.get())) {}

TlsStream::TlsStream(TlsStream&& other) noexcept
    : ssl_(std::exchange(other.ssl_, nullptr)),
      fd_(std::move(other.fd_)),
      hangup_(std::move(other.hangup_)),
      deadline_(std::exchange(other.deadline_, std::nullopt)) {}

TlsStream& TlsStream::operator=(TlsStream&& other) noexcept {
  if (this != &other) {
    close();
    ssl_ = std::exchange(other.ssl_, nullptr);
    fd_ = std::move(other.fd_);
    hangup_ = std::move(other.hangup_);
    deadline_ = std::exchange(other.deadline_, std::nullopt);
  }
  return *this;
}

void TlsStream::close() {
  if (hangup_) hangup_->detach();
  hangup_.reset();
  // No closing alert: the socket just goes.
  if (ssl_) SSL_free(std::exchange(ssl_, nullptr));
  fd_.reset();
}

std::unexpected<IoError> TlsStream::failure(IoError error) const {
  if (hangup_ && hangup_->ended()) return std::unexpected(SocketHangup::ended_error());
  return std::unexpected(std::move(error));
}

// Under a deadline the socket does not block, so no single wait inside OpenSSL can outlast
// it (a blocking read's time-out restarts with every byte that trickles in).
void TlsStream::set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (deadline.has_value() != deadline_.has_value()) {
    const int flags = fcntl(fd_.get(), F_GETFL);
    if (flags >= 0) fcntl(fd_.get(), F_SETFL, deadline ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
  }
  deadline_ = deadline;
}

Result<bool> TlsStream::wait_for_socket(int code) {
  if (!deadline_ || (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)) return false;
  ERR_clear_error();
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail_errno(EAGAIN);  // what a socket time-out gives
    pollfd p{fd_.get(), static_cast<short>(code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return fail_errno(errno);
  }
}

TlsStream::~TlsStream() {
  close();
}

// What the phone sent before its connection was ended here may still wait in the socket or
// in TLS's buffer; none of it is read any more, nor is anything written.
Result<size_t> TlsStream::read_some(std::span<uint8_t> out) {
  if (hangup_ && hangup_->ended()) return std::unexpected(SocketHangup::ended_error());
  if (out.empty()) return size_t{0};
  for (;;) {
    ERR_clear_error();
    errno = 0;
    size_t n = 0;
    const int ret = SSL_read_ex(ssl_, out.data(), out.size(), &n);
    const int saved = errno;
    if (ret == 1) return n;
    const int code = SSL_get_error(ssl_, ret);
    if (code == SSL_ERROR_ZERO_RETURN) return size_t{0};  // orderly close_notify
    auto waited = wait_for_socket(code);
    if (!waited) return failure(waited.error());
    if (!*waited) return failure(tls_error(ssl_, ret, saved));
  }
}

Result<size_t> TlsStream::write_some(std::span<const uint8_t> data) {
  if (hangup_ && hangup_->ended()) return std::unexpected(SocketHangup::ended_error());
  if (data.empty()) return size_t{0};
  for (;;) {
    ERR_clear_error();
    errno = 0;
    size_t n = 0;
    const int ret = SSL_write_ex(ssl_, data.data(), data.size(), &n);
    const int saved = errno;
    if (ret == 1) return n;
    auto waited = wait_for_socket(SSL_get_error(ssl_, ret));
    if (!waited) return failure(waited.error());
    if (!*waited) return failure(tls_error(ssl_, ret, saved));
  }
}

// Records go to the socket as they are written; nothing waits in a buffer of ours. A writer
// that goes quiet for a while (a still screen) still learns here that its connection was ended.
Result<void> TlsStream::flush() {
  if (hangup_ && hangup_->ended()) return std::unexpected(SocketHangup::ended_error());
  return {};
}

}  // namespace lf
