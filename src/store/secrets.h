#pragma once
// The pairing secrets (PIN and QR secret, 300 s each) and the digest helpers.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "store/shared_state.h"

namespace lf {

inline constexpr auto kSecretLifetime = std::chrono::seconds(300);

struct PinRead {
  std::string pin;
  bool renewed = false;
};

// Caller holds the state lock. `now` is injectable for tests.
PinRead current_pin(PairingState& state, MonoInstant now = MonoClock::now());
std::string new_pin();
std::array<uint8_t, 16> current_qr_secret(PairingState& state, MonoInstant now = MonoClock::now());

// Bytes from the calling thread's secure generator (OpenSSL's per-thread DRBG).
void secure_random(std::span<uint8_t> out);

std::string hex_lower(std::span<const uint8_t> bytes);
std::string sha256_hex(std::span<const uint8_t> bytes);
inline std::string sha256_hex(std::string_view text) {
  return sha256_hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace lf
