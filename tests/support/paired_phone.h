#pragma once
// Pairing a test phone with a real server the way a user does: Hello, read the PIN from the
// pairing hint the server logs, send it.

#include <string_view>

#include "support/phone_client.h"
#include "support/server_process.h"

namespace lf::test {

// The token from Paired, or what went wrong (no HelloReply, no hint in the log, no Paired).
Result<Token> pair_by_logged_pin(PhoneClient& phone, ServerProcess& server, const DeviceId& id,
                                 std::string_view name);

}  // namespace lf::test
