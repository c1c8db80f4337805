// Several phones over real TLS connections at once, through the listener and connection threads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "net/listener.h"
#include "store/log.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "support/phone_client.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using namespace lf::test;

constexpr DeviceId kPhoneA = {0xaa, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr DeviceId kPhoneB = {0xbb, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

class TwoPhones : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANTERNFIG_LANG", "en", 1);
    auto id = generate_tls_identity("localhost");
    ASSERT_TRUE(id);
    auto config = build_tls_server_config(id->cert_der, id->key_der);
    ASSERT_TRUE(config);
    shared = std::make_shared<SharedState>();
    shared->fingerprint = id->fingerprint;
    PairingState& s = shared->state;
    s.config_dir = dir.path();
    s.config.server_id = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
    s.config.device_name = "test-pc";
    s.pin = new_pin();
    s.pin_created = s.qr_created = MonoClock::now();
    secure_random(s.qr_secret);
    auto fd = bind_listener(0);
    ASSERT_TRUE(fd);
    port = bound_port(fd->get());
    std::thread(accept_loop, fd->release(), shared, *config).detach();
  }

  PhoneClient connect() {
    auto c = PhoneClient::connect(port);
    EXPECT_TRUE(c) << c.error().text;
    return std::move(*c);
  }
  std::string pin() {
    std::lock_guard lock(shared->state_lock);
    return shared->state.pin;
  }
  std::vector<ActiveSession> sessions() {
    std::lock_guard lock(shared->sessions_lock);
    return shared->active_sessions;
  }
  // Waits for a log line that contains `needle` and returns it.
  std::string wait_log(std::string_view needle) {
    for (int i = 0; i < 1500; ++i) {
      {
        std::lock_guard lock(shared->log_lock);
        for (const auto& line : shared->log_lines)
          if (line.find(needle) != std::string::npos) return line;
      }
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

  TempDir dir;
  SharedStatePtr shared;
  uint16_t port = 0;
};

TEST_F(TwoPhones, AttemptCounterIsSharedAndSessionsLeaveWithTheirOwnConnection) {
  const Frame wrong = error_frame(ErrorCode::WrongPin, "wrong pin");
  const std::string first_pin = pin();
  const std::string bad = first_pin == "000000" ? "000001" : "000000";

  PhoneClient a = connect();
  PhoneClient b = connect();
  ASSERT_EQ(a.request(hello(kPhoneA, "Phone A"))->kind, MessageKind::HelloReply);
  ASSERT_EQ(b.request(hello(kPhoneB, "Phone B"))->kind, MessageKind::HelloReply);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.request(pair_pin(bad)), wrong);
  EXPECT_EQ(b.request(pair_pin(bad)), wrong);
  EXPECT_EQ(b.request(pair_pin(bad)), error_frame(ErrorCode::TooManyTries, "too many tries"));
  EXPECT_NE(wait_log("Too many PIN attempts: there is a new one"), "");
  EXPECT_NE(pin(), first_pin);

  // PINs now wait out a pause, even the new one; B pairs with the QR secret, which lifts
  // the pause, and A then with the new PIN.
  EXPECT_EQ(a.request(pair_pin(pin())), error_frame(ErrorCode::TooManyTries, "too many tries"));
  std::array<uint8_t, 16> qr;
  {
    std::lock_guard lock(shared->state_lock);
    qr = shared->state.qr_secret;
  }
  auto token_b = b.request(pair_qr(qr));
  ASSERT_TRUE(token_b);
  ASSERT_EQ(token_b->kind, MessageKind::Paired);
  auto token_a = a.request(pair_pin(pin()));
  ASSERT_TRUE(token_a);
  ASSERT_EQ(token_a->kind, MessageKind::Paired);

  // A second connection of phone A authenticates with its token.
  PhoneClient a2 = connect();
  Token t;
  std::copy(token_a->payload.begin(), token_a->payload.end(), t.begin());
  ASSERT_TRUE(a2.authenticate(kPhoneA, "Phone A", t));
  auto all = sessions();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](auto& s) { return s.device_id == device_id_text(kPhoneA); }),
      2);

  // Bye on a2: only its entry goes, and its closing line has no error part.
  const std::string a2_peer = a2.local_address();
  ASSERT_TRUE(a2.send(bye()));
  EXPECT_EQ(wait_log("[" + a2_peer + "]"), "[" + a2_peer + "] session closed");
  all = sessions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](auto& s) { return s.device_id == device_id_text(kPhoneA); }),
      1);

  // B goes away without a word: the read fails, its entry leaves, A stays connected.
  const std::string b_peer = b.local_address();
  { PhoneClient gone = std::move(b); }
  EXPECT_TRUE(wait_log("[" + b_peer + "] session closed: ").starts_with("[" + b_peer + "] session closed: "));
  all = sessions();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].device_id, device_id_text(kPhoneA));
  EXPECT_EQ(a.request(ping(77)), pong(77));

  // Both pairings are in config.toml, as digests only.
  const std::string toml = read_file(dir.path() / "config.toml");
  EXPECT_NE(toml.find(sha256_hex(token_a->payload)), std::string::npos);
  EXPECT_NE(toml.find(sha256_hex(token_b->payload)), std::string::npos);
  EXPECT_EQ(toml.find(hex_lower(token_a->payload)), std::string::npos);
  EXPECT_EQ(toml.find(hex_lower(qr)), std::string::npos);

  // Let A's connection finish on the server before the process exits.
  const std::string a_peer = a.local_address();
  { PhoneClient gone = std::move(a); }
  EXPECT_NE(wait_log("[" + a_peer + "] session closed"), "");
  EXPECT_TRUE(sessions().empty());
}

}  // namespace
}  // namespace lf
