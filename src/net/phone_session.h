#pragma once
// The protocol session on one phone connection.

#include <cstdint>

#include "net/input_injection.h"
#include "protocol/byte_stream.h"
#include "store/shared_state.h"

namespace lf {

// Runs the connection's session until Bye, an ending error reply, or a failed read or write.
// `input` is filled on the first input message; the caller releases it afterwards.
Result<void> phone_session(ByteStream& stream, SharedState& shared, InputSlot& input, uint64_t session_id);

}  // namespace lf
