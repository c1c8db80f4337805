#pragma once
// Stream mode of a phone connection: the live screen stream.

#include <string>

#include "protocol/byte_stream.h"
#include "protocol/stream_request.h"
#include "store/shared_state.h"

namespace lf {

// Holds the connection until the stream ends; the phone session returns this result.
Result<void> stream_session(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                            const StreamRequest& request);

}  // namespace lf
