/*
 * Makes the pairing secrets and ages them when they are read: current_pin and current_qr_secret
 * replace the six-digit PIN or the 16-byte QR secret in the given PairingState once it is older
 * than kSecretLifetime, and otherwise return the stored value. Random bytes come from
 * secure_random, which ends the process when the generator fails. sha256_hex and hex_lower turn
 * bytes into lower-case hex.
 */
#include "store/secrets.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace lf {

namespace {

bool older_than_lifetime(MonoInstant created, MonoInstant now) {
  // A now at or before the creation time counts as age zero; a secret is renewed only once its age
  // passes 300 s, not at exactly 300 s.
  const auto age = now > created ? now - created : MonoClock::duration::zero();
  return age > kSecretLifetime;
}

}  // namespace

void secure_random(std::span<uint8_t> out) {
  if (out.empty()) return;
  // RAND_bytes draws from OpenSSL's per-thread DRBG, seeded from getrandom.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    std::fprintf(stderr, "secure random generator failed: %s\n", buf);
    std::abort();
  }
}

std::string new_pin() {
  // 20 random bits cover 0..1048575; values of a million and above are drawn again.
  for (;;) {
    uint8_t b[4];
    secure_random(b);
    // Takes 20 bits from the low three bytes; a kept value of 123 is printed as 000123.
    const uint32_t v =
        (static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16) &
        0xFFFFFu;
    if (v >= 1000000u) continue;
    char text[8];
    std::snprintf(text, sizeof text, "%06u", v);
    return text;
  }
}

PinRead current_pin(PairingState& state, MonoInstant now) {
  PinRead out;
  if (older_than_lifetime(state.pin_created, now)) {
    state.pin = new_pin();
    state.pin_created = now;
    // A new PIN starts with no failed attempts counted against it.
    state.failed_pin_attempts = 0;
    out.renewed = true;
  }
  out.pin = state.pin;
  return out;
}

std::array<uint8_t, 16> current_qr_secret(PairingState& state, MonoInstant now) {
  if (older_than_lifetime(state.qr_created, now)) {
    secure_random(state.qr_secret);
    state.qr_created = now;
  }
  return state.qr_secret;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For SHA-256 len comes back as 32, so the result is 64 hex digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    std::fprintf(stderr, "SHA-256 unavailable\n");
    std::abort();
  }
  return hex_lower(std::span<const uint8_t>(digest, len));
}

}  // namespace lf
