#include "support/phone_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "store/secrets.h"

namespace lf::test {

namespace {
std::string ssl_error_text() {
  const unsigned long e = ERR_get_error();
  if (e == 0) return "tls error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

Result<Token> take_token(Result<Frame> reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->kind != MessageKind::Paired || reply->payload.size() != 32)
    return fail(ErrorKind::InvalidData, "expected Paired, got kind " + std::to_string(reply->kind));
  Token t;
  std::copy(reply->payload.begin(), reply->payload.end(), t.begin());
  return t;
}
}  // namespace

Result<PhoneClient> PhoneClient::connect(uint16_t port, std::chrono::milliseconds timeout) {
  PhoneClient c;
  c.fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.fd_ < 0) return fail_errno(errno);
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(c.fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(c.fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(c.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail_errno(errno);
  c.ctx_ = SSL_CTX_new(TLS_client_method());
  // The phone checks the fingerprint itself; tests read it with server_fingerprint().
  SSL_CTX_set_verify(c.ctx_, SSL_VERIFY_NONE, nullptr);
  c.ssl_ = SSL_new(c.ctx_);
  SSL_set_fd(c.ssl_, c.fd_);
  if (SSL_connect(c.ssl_) != 1) return fail(ErrorKind::Other, ssl_error_text());
  return c;
}

PhoneClient::PhoneClient(PhoneClient&& o) noexcept
    : ctx_(std::exchange(o.ctx_, nullptr)),
      ssl_(std::exchange(o.ssl_, nullptr)),
      fd_(std::exchange(o.fd_, -1)) {}

PhoneClient& PhoneClient::operator=(PhoneClient&& o) noexcept {
  if (this != &o) {
    reset();
    ctx_ = std::exchange(o.ctx_, nullptr);
    ssl_ = std::exchange(o.ssl_, nullptr);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

PhoneClient::~PhoneClient() {
  reset();
}

void PhoneClient::reset() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) close(fd_);
  if (ctx_) SSL_CTX_free(ctx_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  fd_ = -1;
}

Result<size_t> PhoneClient::read_some(std::span<uint8_t> out) {
  size_t n = 0;
  if (SSL_read_ex(ssl_, out.data(), out.size(), &n) == 1) return n;
  const int err = SSL_get_error(ssl_, 0);
  if (err == SSL_ERROR_ZERO_RETURN) return 0;
  if (err == SSL_ERROR_SYSCALL) {
    if (errno == 0) return 0;  // the server closed the socket without a TLS alert
    return fail_errno(errno);
  }
  return fail(ErrorKind::Other, ssl_error_text());
}

Result<size_t> PhoneClient::write_some(std::span<const uint8_t> data) {
  size_t n = 0;
  if (SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1) return n;
  if (SSL_get_error(ssl_, 0) == SSL_ERROR_SYSCALL && errno) return fail_errno(errno);
  return fail(ErrorKind::Other, ssl_error_text());
}

Result<Frame> PhoneClient::request(const Frame& frame) {
  if (auto sent = send(frame); !sent) return std::unexpected(sent.error());
  return receive();
}

bool PhoneClient::closed_by_server() {
  errno = 0;
  uint8_t b;
  auto n = read_some(std::span(&b, 1));
  return !n || *n == 0;
}

Result<Token> PhoneClient::pair_with_pin(const DeviceId& id, std::string_view name, std::string_view pin) {
  auto reply = request(hello(id, name));
  if (!reply) return std::unexpected(reply.error());
  return take_token(request(pair_pin(pin)));
}

Result<Token> PhoneClient::pair_with_qr(const DeviceId& id, std::string_view name,
                                        std::span<const uint8_t> secret) {
  auto reply = request(hello(id, name));
  if (!reply) return std::unexpected(reply.error());
  return take_token(request(pair_qr(secret)));
}

Result<void> PhoneClient::authenticate(const DeviceId& id, std::string_view name, const Token& token) {
  auto reply = request(hello(id, name));
  if (!reply) return std::unexpected(reply.error());
  reply = request(auth(token));
  if (!reply) return std::unexpected(reply.error());
  if (reply->kind != MessageKind::AuthOk) return fail(ErrorKind::PermissionDenied, "Auth refused");
  return {};
}

std::string PhoneClient::server_fingerprint() const {
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (!cert) return "";
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  std::string out = len > 0 ? sha256_hex(std::span<const uint8_t>(der, static_cast<size_t>(len))) : "";
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

std::string PhoneClient::local_address() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char ip[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace lf::test
