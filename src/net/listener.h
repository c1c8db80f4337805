#pragma once
// The TCP listener of the phone protocol.

#include <cstdint>

#include "base/unique_fd.h"
#include "net/tls_stream.h"
#include "store/shared_state.h"

namespace lf {

// A listening IPv4 socket on 0.0.0.0:port (backlog 128). Port 0 picks a free port.
Result<UniqueFd> bind_listener(uint16_t port);

// Binds shared->port and accepts forever, one detached thread per connection. Returns only
// with the error of its bind.
Result<void> serve(SharedStatePtr shared, TlsServerConfig config);

// The accept loop of serve on a socket that is already listening; never returns.
[[noreturn]] void accept_loop(int listen_fd, SharedStatePtr shared, TlsServerConfig config);

// The port a listening socket is bound to.
uint16_t bound_port(int listen_fd);

}  // namespace lf
