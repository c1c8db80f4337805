#pragma once
// Answers discovery datagrams on UDP port 47801.

#include <cstdint>
#include <vector>

namespace lf {

inline constexpr uint16_t kDiscoveryPort = 47801;

// Runs forever on its own thread; a bind failure prints the notice and ends only this thread.
void discovery_responder(std::vector<uint8_t> reply);

}  // namespace lf
