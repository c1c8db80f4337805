#pragma once
// One phone connection from its first byte to its close, and the list of connected phones.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

#include "net/tls_stream.h"
#include "store/shared_state.h"

namespace lf {

// Serves the accepted socket `fd` (owned from here on) from the IPv4 `address` (host order),
// whose stranger slot the accept loop took: socket options, TLS, phone_session, then releases
// held input, unregisters the connection and logs that the session closed.
void connection_thread(int fd, uint32_t address, SharedStatePtr shared, TlsServerConfig config);

// Adds an authenticated phone to the connected list, then asks the window to repaint; false,
// and nothing added, when the device is no longer paired (forgotten meanwhile).
// `end_connection` ends the connection from another thread.
bool register_session(SharedState& shared, uint64_t session_id, const std::string& device_id,
                      std::function<void()> end_connection);

// "a.b.c.d:port" of the socket's peer, or an empty text.
std::string peer_text(int fd);
std::string peer_text(const sockaddr_in& addr);

// The line logged for a connection closed at its accept because no stranger slot was free.
std::string refused_line(const sockaddr_in& peer, StrangerSlots::Take why, const StrangerSlots& slots);

// The session-closed log line with the peer text and, when the session failed, the error.
std::string session_closed_line(const std::string& peer, const Result<void>& outcome);

}  // namespace lf
