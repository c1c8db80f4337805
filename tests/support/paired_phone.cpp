/*
 * Pairs a test phone over a real connection by reading the PIN the server writes to its log. It
 * either returns the token or, in connect_paired, records a failed pairing in the test.
 */
#include "support/paired_phone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace lf::test {

Result<Token> pair_by_logged_pin(PhoneClient& phone, ServerProcess& server, const DeviceId& id,
                                 std::string_view name) {
  auto reply = phone.request(hello(id, name));
  if (!reply) return std::unexpected(reply.error());
  if (reply->kind != MessageKind::HelloReply) return fail(ErrorKind::InvalidData, "no HelloReply");
  // The first log line containing "PIN " counts, and its last six characters are the PIN, so "...
  // PIN 123456" gives "123456".
  const auto hint = server.wait_for_line("PIN ");
  if (!hint || hint->size() < 6) return fail(ErrorKind::TimedOut, "no pairing hint with the PIN in the log");
  auto paired = phone.request(pair_pin(hint->substr(hint->size() - 6)));
  if (!paired) return std::unexpected(paired.error());
  if (paired->kind != MessageKind::Paired || paired->payload.size() != 32)
    return fail(ErrorKind::InvalidData, "the PIN did not pair");
  Token token{};
  std::copy(paired->payload.begin(), paired->payload.end(), token.begin());
  return token;
}

PhoneClient connect_paired(uint16_t port, ServerProcess& server, const DeviceId& id, std::string_view name) {
  auto phone = PhoneClient::connect_when_ready(port);
  if (!phone) throw std::runtime_error("server does not accept connections: " + phone.error().text);
  auto token = pair_by_logged_pin(*phone, server, id, name);
  // A failed pairing is a non-fatal expectation, so the unpaired phone is still returned.
  EXPECT_TRUE(token) << token.error().text;
  return std::move(*phone);
}

}  // namespace lf::test
