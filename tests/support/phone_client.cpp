/*
 * Wraps a TLS connection with the phone-side exchanges. Every exchange is a request that sends one
 * frame and reads the next one, and the pairing and authentication calls chain Hello with a second
 * request.
 */
#include "support/phone_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

namespace lf::test {

namespace {
// Accepts only a Paired frame whose payload is exactly the 32 bytes of a Token; any transport
// error passes through unchanged.
Result<Token> take_token(Result<Frame> reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->kind != MessageKind::Paired || reply->payload.size() != 32)
    return fail(ErrorKind::InvalidData, "expected Paired, got kind " + std::to_string(reply->kind));
  Token t;
  std::copy(reply->payload.begin(), reply->payload.end(), t.begin());
  return t;
}
}  // namespace

Result<PhoneClient> PhoneClient::connect(uint16_t port, std::chrono::milliseconds timeout, const char* from) {
  auto tls = TlsClient::connect(port, timeout, from);
  if (!tls) return std::unexpected(tls.error());
  return PhoneClient(std::move(*tls));
}

Result<PhoneClient> PhoneClient::connect_when_ready(uint16_t port) {
  // 200 attempts 25 ms apart give the roughly 5 s the header promises; the 200th attempt returns
  // its result, error or not, without sleeping.
  for (int attempt = 1;; ++attempt) {
    auto c = connect(port);
    if (c || attempt == 200) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

Result<Frame> PhoneClient::request(const Frame& frame) {
  if (auto sent = send(frame); !sent) return std::unexpected(sent.error());
  return receive();
}

Result<Token> PhoneClient::pair_with_pin(const DeviceId& id, std::string_view name, std::string_view pin) {
  // Only a transport error on Hello stops the exchange; the kind of its reply is not checked.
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
  // Any reply kind other than AuthOk, Error included, counts as refused.
  if (reply->kind != MessageKind::AuthOk) return fail(ErrorKind::PermissionDenied, "Auth refused");
  return {};
}

std::string PhoneClient::local_address() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Empty when getsockname fails; ntohs gives the port in host order.
  if (getsockname(const_cast<TlsClient&>(tls_).fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return "";
  char ip[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace lf::test
