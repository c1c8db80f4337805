#pragma once
// The protocol's state machine for one phone connection.

#include <cstdint>

#include "net/connection_context.h"
#include "protocol/byte_stream.h"
#include "store/shared_state.h"

namespace lf {

// Reads frames until the phone leaves or something fails. Returns success after Bye, the
// result of writing the final Error frame after an error that ends the session, a read or
// write error, or the result of the stream or file session the connection was handed to.
Result<void> phone_session(ByteStream& stream, SharedState& shared, ConnectionContext& context,
                           uint64_t session_id);

}  // namespace lf
