#pragma once
// Power requests of a paired phone: the reply, the log line and the delayed action.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/byte_stream.h"
#include "store/shared_state.h"

namespace lf {

inline constexpr auto kPowerDelay = std::chrono::milliseconds(400);

// The action's word for the log line, in the UI language ("do something unknown" outside 1-5).
std::string power_word(uint8_t action);

// The command line that carries the action out; empty for an unknown action.
std::vector<std::string> power_command(uint8_t action);

// Reads allow_power, starts the action thread when allowed, logs, and answers PowerReply.
// Fails only with the write error that ends the session.
Result<void> handle_power(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                          uint8_t action);

// Waits 400 ms, then runs the action's command; results are not looked at.
void power_action_thread(uint8_t action);

// Starts the program found on PATH with the arguments, without a shell; failures are silent.
// The child is reaped on the calling thread so no zombie is left.
void run_power_command(const std::vector<std::string>& argv);

}  // namespace lf
