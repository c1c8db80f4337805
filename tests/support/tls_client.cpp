/*
 * Gives tests the client side of a TLS connection. connect_tcp opens a loopback TCP socket, and
 * over_socket sets socket timeouts and runs the handshake with one shared client context that
 * skips certificate verification. TlsClient then acts as a ByteStream, so frame reads and writes
 * go through read_some and write_some. Each client owns its SSL object and descriptor and frees
 * both in its destructor. closed_by_peer shortens the socket timeout while it waits for the server
 * to end the connection, then sets timeout_ again.
 */
#include "support/tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "store/secrets.h"

namespace lf::test {

namespace {

SSL_CTX* client_context() {
  // Built once on the first call through a function-local static and shared by every client; it is
  // never freed.
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    return c;
  }();
  return ctx;
}

std::string ssl_error_text() {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (!last) return "TLS failure";
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

void set_timeout(int fd, std::chrono::milliseconds timeout) {
  // Splits the duration into seconds and microseconds; for example, 1500 ms becomes 1 s and 500000
  // us. The receive and send timeouts make blocking SSL calls return an error instead of waiting
  // forever.
  const timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

int connect_tcp(uint16_t port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // Binding to a chosen loopback source before connect makes the test appear to come from
    // another address; a bad address or a failed bind closes the socket.
    if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  // Turns off Nagle's algorithm so small frames go out at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Result<TlsClient> TlsClient::connect(uint16_t port, std::chrono::milliseconds timeout, const char* from) {
  const int fd = connect_tcp(port, from);
  if (fd < 0) return fail_errno(errno);
  return over_socket(fd, timeout);
}

Result<TlsClient> TlsClient::over_socket(int fd, std::chrono::milliseconds timeout) {
  set_timeout(fd, timeout);
  // Clears stale errors so that ssl_error_text reports only this handshake's errors.
  ERR_clear_error();
  SSL* ssl = SSL_new(client_context());
  SSL_set_fd(ssl, fd);
  // The client is built before the handshake, so on failure its destructor frees the SSL object
  // and closes fd.
  TlsClient client(ssl, fd);
  client.timeout_ = timeout;
  if (SSL_connect(ssl) != 1) return fail(ErrorKind::InvalidData, ssl_error_text());
  return client;
}

TlsClient::TlsClient(TlsClient&& o) noexcept
    : ssl_(std::exchange(o.ssl_, nullptr)), fd_(std::exchange(o.fd_, -1)) {}

TlsClient::~TlsClient() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> TlsClient::read_some(std::span<uint8_t> out) {
  ERR_clear_error();
  size_t n = 0;
  // errno is reset so that a nonzero value afterwards belongs to this read.
  errno = 0;
  const int ret = SSL_read_ex(ssl_, out.data(), out.size(), &n);
  if (ret == 1) return n;
  const int saved = errno;
  const int err = SSL_get_error(ssl_, ret);
  // A clean close_notify reads as end of stream (0 bytes).
  if (err == SSL_ERROR_ZERO_RETURN) return size_t{0};
  // A syscall error with no errno and nothing queued is an EOF without close_notify, and it is
  // also read as end of stream.
  if (err == SSL_ERROR_SYSCALL && saved == 0 && ERR_peek_error() == 0) return size_t{0};
  // When errno is set, for example EAGAIN after the receive timeout, the socket error is returned.
  if (saved && (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_WANT_READ)) return fail_errno(saved);
  return fail(ErrorKind::InvalidData, ssl_error_text());
}

Result<size_t> TlsClient::write_some(std::span<const uint8_t> data) {
  ERR_clear_error();
  size_t n = 0;
  errno = 0;
  if (SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1) return n;
  if (errno) return fail_errno(errno);
  return fail(ErrorKind::InvalidData, ssl_error_text());
}

std::vector<uint8_t> TlsClient::server_certificate() const {
  // The get1 variant returns a reference that must be released, hence X509_free below.
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (!cert) return {};
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the DER buffer itself, which OPENSSL_free releases.
  const int len = i2d_X509(cert, &der);
  std::vector<uint8_t> out;
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

std::string TlsClient::server_fingerprint() const {
  return sha256_hex(server_certificate());
}

std::string TlsClient::protocol_version() const {
  return SSL_get_version(ssl_);
}

bool TlsClient::closed_by_peer(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool closed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Each pass sets the socket timeout to the time left, so one blocking read cannot run past the
    // deadline.
    set_timeout(fd_, left);
    uint8_t buf[512];
    auto n = read_some(buf);
    if (n && *n > 0) continue;  // data the test did not ask for is dropped
    if (!n && n.error().kind == ErrorKind::WouldBlock) continue;
    // End of stream, a reset or any error other than WouldBlock counts as the peer having closed.
    closed = true;
    break;
  }
  set_timeout(fd_, timeout_);
  return closed;
}

}  // namespace lf::test
