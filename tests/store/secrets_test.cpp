/*
 * Tests the pairing secrets. new_pin draws a PIN. current_pin and current_qr_secret renew their
 * secret only once more than 300 seconds have passed since its creation time in PairingState, and
 * each changes only its own fields. Also tested are the hex, SHA-256 and random helpers.
 * fresh_state sets recognisable values, so a test can see which fields a call changed.
 */
#include "store/secrets.h"

#include <gtest/gtest.h>

#include <set>

namespace lf {
namespace {

using namespace std::chrono_literals;

PairingState fresh_state(MonoInstant t0) {
  // A leading zero, four failed attempts and a QR secret of sevens make any renewal, counter reset
  // or stray overwrite show up.
  PairingState s;
  s.pin = "012345";
  s.pin_created = t0;
  s.qr_created = t0;
  s.qr_secret.fill(7);
  s.failed_pin_attempts = 4;
  return s;
}

TEST(Secrets, PinIsSixDigitsAndSpreadsOverTheRange) {
  std::set<char> first_digits;
  // If the digits are uniform, the chance that some leading digit never appears in 400 draws is
  // about 10 × 0.9^400, roughly 5 × 10^-18.
  for (int i = 0; i < 400; ++i) {
    const std::string pin = new_pin();
    ASSERT_EQ(pin.size(), 6u);
    for (char c : pin) ASSERT_TRUE(c >= '0' && c <= '9') << pin;
    first_digits.insert(pin[0]);
  }
  // Leading zeros are kept: every leading digit, 0 included, turns up in 400 draws.
  EXPECT_EQ(first_digits.size(), 10u);
}

TEST(Secrets, PinRenewsOnlyAfterMoreThan300Seconds) {
  const MonoInstant t0 = MonoClock::now();
  PairingState s = fresh_state(t0);

  // Exactly 300 seconds is not more than 300, so the PIN and the failed-attempt count stay.
  auto at_limit = current_pin(s, t0 + 300s);
  EXPECT_FALSE(at_limit.renewed);
  EXPECT_EQ(at_limit.pin, "012345");
  EXPECT_EQ(s.failed_pin_attempts, 4u);

  // A clock that reads before the creation counts as no time at all.
  EXPECT_FALSE(current_pin(s, t0 - 10s).renewed);

  const MonoInstant later = t0 + 300s + 1ms;
  // One millisecond past the limit, the call stores and returns a new PIN, moves its creation time
  // to `later` and resets the failed attempts.
  auto renewed = current_pin(s, later);
  EXPECT_TRUE(renewed.renewed);
  EXPECT_EQ(renewed.pin, s.pin);
  EXPECT_EQ(s.pin_created, later);
  EXPECT_EQ(s.failed_pin_attempts, 0u);
  // The QR secret is left alone by a new PIN.
  EXPECT_EQ(s.qr_secret[0], 7);
  EXPECT_EQ(s.qr_created, t0);

  // The age now counts from the new creation time, so one second later is far from the limit.
  EXPECT_FALSE(current_pin(s, later + 1s).renewed);
}

TEST(Secrets, QrSecretRenewsByTheSameRuleAndLeavesThePinAlone) {
  const MonoInstant t0 = MonoClock::now();
  PairingState s = fresh_state(t0);
  std::array<uint8_t, 16> old{};
  old.fill(7);

  EXPECT_EQ(current_qr_secret(s, t0 + 300s), old);
  const auto renewed = current_qr_secret(s, t0 + 301s);
  EXPECT_NE(renewed, old);
  EXPECT_EQ(s.qr_created, t0 + 301s);
  EXPECT_EQ(s.pin, "012345");
  EXPECT_EQ(s.pin_created, t0);
  EXPECT_EQ(s.failed_pin_attempts, 4u);
}

TEST(Secrets, HexAndSha256) {
  EXPECT_EQ(hex_lower({}), "");
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte gives two lowercase digits with its leading zero kept, so 0x0f gives "0f".
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Secrets, SecureRandomFillsEveryByte) {
  std::array<uint8_t, 64> a{}, b{};
  secure_random(a);
  secure_random(b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lf
