#pragma once
// Gamepad messages of an authenticated phone, carried to the session's pad.

#include <span>
#include <string>

#include "input/gamepad.h"
#include "protocol/byte_stream.h"
#include "store/shared_state.h"

namespace lf {

// The session has checked that the payload holds at least 12 bytes. The first message
// plugs a pad in or finds none, logs which and answers GamepadReply; when plugged in, it
// and every later message go to the pad, otherwise later messages are ignored. Fails only
// with the write error that ends the session, after closing the new pad.
Result<void> handle_gamepad(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                            PadSlot& pad, std::span<const uint8_t> payload);

// The log line of the first message's outcome, in the UI language.
std::string gamepad_log_text(uint8_t result, const std::string& phone_name);

}  // namespace lf
