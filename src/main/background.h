#pragma once
// The PIN ticker and, in window mode, the listener thread.

#include <cstdint>

#include "net/tls_stream.h"
#include "store/shared_state.h"

namespace lf {

// One tick: renews an expired PIN under the state lock and logs the new one. True when renewed.
bool pin_tick(SharedState& shared, MonoInstant now = MonoClock::now());
// Every second, forever.
[[noreturn]] void pin_ticker(SharedStatePtr shared);

// Runs serve; when its bind fails, logs "Error on port {}: {}" and ends.
void listener_thread(SharedStatePtr shared, TlsServerConfig config, uint16_t port);

}  // namespace lf
