#pragma once
// Pairing a test phone with a real server the way a user does: Hello, read the PIN from the
// pairing hint the server logs, send it.

#include <cstdint>
#include <string_view>

#include "support/phone_client.h"
#include "support/server_process.h"

namespace lf::test {

// The token from Paired, or what went wrong (no HelloReply, no hint in the log, no Paired).
Result<Token> pair_by_logged_pin(PhoneClient& phone, ServerProcess& server, const DeviceId& id,
                                 std::string_view name);

// Connects to the server on `port` and pairs by the logged PIN; a pairing that fails fails the
// test. Throws when the server takes no connection: the test fails, the rest of the program runs.
PhoneClient connect_paired(uint16_t port, ServerProcess& server, const DeviceId& id, std::string_view name);

}  // namespace lf::test
