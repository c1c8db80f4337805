#pragma once
// The text of the pairing QR code.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/shared_state.h"

namespace lf {

// "lanternfig://pair?h={host}&p={port}&id={server_id}&fp={fingerprint}&s={secret hex}", no escaping.
std::string pairing_url_text(std::string_view host, uint16_t port, std::string_view server_id,
                             std::string_view fingerprint, const std::array<uint8_t, 16>& secret);

// The URL for the current QR secret (renewed first when it is old), built under the state lock.
std::string pairing_url(SharedState& shared);

}  // namespace lf
