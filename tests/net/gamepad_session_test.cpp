/*
 * Tests how a phone session answers Gamepad frames, with every pad request caught by a recording
 * bus. BusTest installs the recording bus opener before each test and removes it afterwards, so
 * all bus traffic of a test lands in `bus`. PadSessionTest seeds the shared pairing state with one
 * paired device, then `connect` runs `phone_session` for each phone on its own thread over a
 * socket pair, says hello and authenticates. Tests then send frames, use `sync` to know they were
 * handled, and check replies, bus requests and log lines.
 */
#include "input/gamepad.h"
#include "net/connection_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "input/gamepad_message.h"
#include "net/phone_session.h"
#include "platform/recording_gamepad_bus.h"
#include "protocol/frame.h"
#include "store/secrets.h"
#include "support/memory_stream.h"
#include "support/phone_messages.h"
#include "support/socket_pair_stream.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

using namespace lf::test;
using namespace std::chrono_literals;

// The comma expression runs setenv during static initialisation, before any session writes a log
// line; SetUp asserts the flag so the setting is in place.
const bool kEnglish = (setenv("LANTERNFIG_LANG", "en", 1), true);

// kReport is what these 12 bytes must turn into, read as little-endian pairs: 0x01,0x10 gives
// 0x1001, 0x00,0x80 gives -32768, 0xff,0x7f gives 32767, 0x34,0x12 gives 0x1234 and 0xfe,0xff
// gives -2.
const Bytes kState = {0x01, 0x10, 0x00, 0x80, 0xff, 0x7f, 0x34, 0x12, 0xfe, 0xff, 0x40, 0xc0};
const PadReport kReport = {0x1001, 0x40, 0xc0, -32768, 32767, 0x1234, -2};

Bytes bytes(std::span<const uint8_t> s) {
  return {s.begin(), s.end()};
}

// Every request the pad sends goes to `bus`, for the whole test.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { set_gamepad_bus_opener(bus.opener()); }
  void TearDown() override { set_gamepad_bus_opener({}); }

  std::vector<uint32_t> codes() const {
    std::vector<uint32_t> out;
    for (const auto& r : bus.requests()) out.push_back(r.code);
    return out;
  }
  std::vector<uint32_t> plug_in_serials() const {
    std::vector<uint32_t> out;
    for (const auto& r : bus.requests())
      if (r.code == BusControl::PlugIn) out.push_back(r.input[4] | r.input[5] << 8);
    return out;
  }

  RecordingGamepadBus bus;
};

constexpr DeviceId kPhone = {0xa1, 0xb2, 0xc3, 0xd4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::array<uint8_t, 32> kToken = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// Phone sessions over socket pairs, each served on its own thread.
class PadSessionTest : public BusTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kEnglish);
    BusTest::SetUp();
    PairingState& s = shared.state;
    s.config_dir = dir.path();
    s.config.server_id = "00112233-4455-6677-8899-aabbccddeeff";
    s.config.device_name = "Sala";
    s.pin = "123456";
    // The chained assignment gives the PIN and the QR code the same creation instant.
    s.pin_created = s.qr_created = MonoClock::now();
    // The stored hash is sha256_hex(kToken), so the auth(kToken) sent by `connect` matches this
    // entry.
    s.config.paired_devices.push_back({device_id_text(kPhone), "Old", sha256_hex(kToken), 100, std::nullopt});
  }

  struct Phone {
    std::optional<SocketPairStream> stream;
    std::thread server;
    Result<void> result;

    // A joinable std::thread that is destroyed calls std::terminate, so a phone whose session
    // still runs is ended and joined first.
    ~Phone() {
      if (server.joinable()) end();
    }
    bool send(const Frame& f) { return write_frame(*stream, f.kind, f.payload).has_value(); }
    std::optional<Frame> next() {
      auto f = read_frame(*stream);
      if (!f) return std::nullopt;
      return std::move(*f);
    }
    // Closing our end makes the session's next read fail, which lets phone_session return. Going
    // by the tests, a phone that hangs up yields an error, while a session the server ended itself
    // yields success.
    Result<void> end() {
      stream->close();
      server.join();
      return result;
    }
  };

  // A phone that has said hello as `name` and authenticated.
  std::unique_ptr<Phone> connect(std::string_view name) {
    auto phone = std::make_unique<Phone>();
    auto [ours, theirs] = make_socket_pair();
    phone->stream.emplace(std::move(ours));
    phone->stream->set_read_timeout(5s);
    // The raw pointer stays valid because the Phone's destructor joins this thread before the
    // Phone is freed.
    phone->server = std::thread([this, p = phone.get(), s = std::move(theirs)]() mutable {
      ConnectionContext context;
      p->result = phone_session(s, shared, context, 1);
      s.close();
    });
    EXPECT_TRUE(phone->send(hello(kPhone, name)));
    EXPECT_TRUE(phone->send(auth(kToken)));
    // Both replies are read only after both requests are sent, and the HelloReply must come before
    // the AuthOk.
    EXPECT_EQ(phone->next()->kind, MessageKind::HelloReply);
    EXPECT_EQ(phone->next()->kind, MessageKind::AuthOk);
    return phone;
  }

  // Every frame sent before has been handled once the pong is back.
  static void sync(Phone& phone) {
    ASSERT_TRUE(phone.send(ping(42)));
    EXPECT_EQ(phone.next(), pong(42));
  }

  std::vector<std::string> log() {
    std::lock_guard lock(shared.log_lock);
    return {shared.log_lines.begin(), shared.log_lines.end()};
  }
  std::vector<BusRequest> reports() const {
    std::vector<BusRequest> out;
    for (const auto& r : bus.requests())
      if (r.code == BusControl::Report) out.push_back(r);
    return out;
  }

  TempDir dir;
  SharedState shared;
};

TEST_F(PadSessionTest, FirstGamepadPlugsInAndEveryOneReachesThePad) {
  auto phone = connect("Pixel");
  Bytes longer = kState;
  // The 13th byte is dropped: the first report still equals report_record(1, kReport).
  longer.push_back(0x99);  // beyond the 12 bytes: ignored
  ASSERT_TRUE(phone->send({MessageKind::Gamepad, longer}));
  EXPECT_EQ(phone->next(), (Frame{MessageKind::GamepadReply, {GamepadResult::GamepadPluggedIn}}));
  ASSERT_TRUE(phone->send(gamepad()));
  sync(*phone);
  EXPECT_EQ(codes(), (std::vector<uint32_t>{BusControl::CheckVersion, BusControl::PlugIn,
                                            BusControl::WaitReady, BusControl::Report, BusControl::Report}));
  const auto sent = reports();
  EXPECT_EQ(sent[0].input, bytes(report_record(1, kReport)));
  EXPECT_EQ(sent[1].input, bytes(report_record(1, PadReport{})));
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "“Pixel” plugged in an Xbox controller"), 1);

  // Ending right away unplugs the pad and closes the bus.
  EXPECT_FALSE(phone->end());
  EXPECT_EQ(codes().back(), BusControl::Unplug);
  EXPECT_TRUE(bus.plugged().empty());
  EXPECT_EQ(bus.open_handles(), 0);
}

TEST_F(PadSessionTest, WithoutTheDriverTheFirstIsAnsweredAndTheRestIgnored) {
  bus.present = false;
  auto phone = connect("Pixel");
  ASSERT_TRUE(phone->send(gamepad()));
  EXPECT_EQ(phone->next(), (Frame{MessageKind::GamepadReply, {GamepadResult::GamepadMissing}}));
  ASSERT_TRUE(phone->send(gamepad()));
  // The bus opens zero times even after the driver appears, because the first missing answer is
  // kept for the whole session.
  bus.present = true;  // installed meanwhile: this session does not try again
  ASSERT_TRUE(phone->send(gamepad()));
  sync(*phone);  // the pong is the next frame: no second reply
  EXPECT_EQ(bus.opened(), 0);
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "“Pixel” asked for a controller: ViGEmBus is missing on this PC"),
            1);
  EXPECT_FALSE(phone->end());
}

TEST_F(PadSessionTest, ShortGamepadEndsTheSessionWithoutABus) {
  auto phone = connect("Pixel");
  ASSERT_TRUE(phone->send({MessageKind::Gamepad, Bytes(11, 0)}));
  EXPECT_EQ(phone->next(), error_frame(ErrorCode::Malformed, "malformed"));
  // After the error frame the server closes the stream, so the next read finds nothing.
  EXPECT_EQ(phone->next(), std::nullopt);
  EXPECT_TRUE(phone->end());
  EXPECT_EQ(bus.opened(), 0);
}

TEST_F(PadSessionTest, TwoPhonesGetTheirOwnSerials) {
  auto first = connect("Pixel");
  auto second = connect("Tab");
  for (auto* phone : {first.get(), second.get()}) {
    ASSERT_TRUE(phone->send(gamepad()));
    EXPECT_EQ(phone->next(), (Frame{MessageKind::GamepadReply, {GamepadResult::GamepadPluggedIn}}));
    sync(*phone);
  }
  EXPECT_EQ(bus.plugged(), (std::set<uint32_t>{1, 2}));
  // The second search was refused at 1, as the first pad holds it.
  EXPECT_EQ(plug_in_serials(), (std::vector<uint32_t>{1, 1, 2}));
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  // Byte 4, the low byte of the serial, equals the handle of the pad that sent the report.
  for (const auto& r : sent) EXPECT_EQ(r.input[4], r.handle);  // each pad under its own serial

  // With serial 1 free again a third phone's search starts at 1 and finds it.
  EXPECT_FALSE(first->end());
  auto third = connect("Deck");
  ASSERT_TRUE(third->send(gamepad()));
  EXPECT_EQ(third->next(), (Frame{MessageKind::GamepadReply, {GamepadResult::GamepadPluggedIn}}));
  // Once the first phone ends, serial 1 is free again, so the third phone's single PlugIn at 1
  // succeeds.
  EXPECT_EQ(plug_in_serials(), (std::vector<uint32_t>{1, 1, 2, 1}));
  EXPECT_EQ(bus.plugged(), (std::set<uint32_t>{1, 2}));
  EXPECT_FALSE(second->end());
  EXPECT_FALSE(third->end());
  EXPECT_TRUE(bus.plugged().empty());
}

}  // namespace
}  // namespace lf

