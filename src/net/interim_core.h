#pragma once
// Interim: removed once the connection code provides these.
#include <cstdint>
#include <string>

#include "store/shared_state.h"
namespace lf {
void register_session(SharedState& shared, uint64_t session_id, const std::string& device_id);
}  // namespace lf
