#pragma once
// Answers discovery datagrams on UDP port 47801.

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace lf {

inline constexpr uint16_t kDiscoveryPort = 47801;

// Runs forever on its own thread; a bind failure prints the notice and ends only this thread.
void discovery_responder(std::vector<uint8_t> reply);

// The pieces of the responder: a UDP socket bound to 0.0.0.0:port (0 = any free port), and the
// receive-and-answer loop over it, which never returns.
Result<UniqueFd> bind_discovery_socket(uint16_t port);
[[noreturn]] void answer_discovery_requests(int fd, const std::vector<uint8_t>& reply);

}  // namespace lf
