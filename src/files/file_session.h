#pragma once
// File mode of a phone connection.

#include <string>

#include "protocol/byte_stream.h"
#include "store/shared_state.h"

namespace lf {

Result<void> file_session(ByteStream& stream, SharedState& shared, const std::string& phone_name);

}  // namespace lf
