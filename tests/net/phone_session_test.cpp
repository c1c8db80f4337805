/*
 * Runs phone_session over a scripted in-memory byte stream and checks both its replies and its
 * effects on SharedState: the pairing state, the saved config, the log lines and the registered
 * sessions. ScriptStream hands the session encoded frames one at a time and records every byte the
 * session writes. It can also run a callback or build a frame at the moment the session first
 * reaches a step. The fixture keeps one SharedState and one temporary config folder for the whole
 * test. Several run calls in one test therefore share PIN counters, paired devices and log lines,
 * and some tests depend on that carry-over.
 */
#include "net/phone_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "input/gamepad.h"
#include "protocol/frame.h"
#include "store/log.h"
#include "store/secrets.h"
#include "support/command_recorder.h"
#include "support/phone_messages.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

using namespace lf::test;

// Runs during static initialisation, before any test body, so the session's log text is English.
// SetUp asserts on the value only so the variable is used.
const bool kEnglish = (setenv("LANTERNFIG_LANG", "en", 1), true);

constexpr DeviceId kPhone = {0xa1, 0xb2, 0xc3, 0xd4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr DeviceId kOther = {0xff, 0xee, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::string kServerId = "00112233-4455-6677-8899-aabbccddeeff";
const std::array<uint8_t, 16> kQr = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const std::array<uint8_t, 32> kToken = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Feeds the phone's frames one after another; an optional action runs just before a frame
// is first read (the owner forgetting a phone, say). Records what the session writes.
class ScriptStream final : public ByteStream {
 public:
  // Encodes the frame now. The optional action runs later, the first time read_some reaches this
  // step.
  void add(const Frame& f, std::function<void()> before = {}) {
    steps_.push_back({encode_frame(f), {}, std::move(before), false});
  }
  // A frame made only when the session is about to read it (from earlier replies, say).
  void add_later(std::function<Frame()> make) { steps_.push_back({{}, std::move(make), {}, false}); }
  void fail_writes() { fail_writes_ = true; }

  // Returns bytes from one step at a time and never mixes two frames in one read. Returning 0 once
  // every step is used up is how the session sees the end of the stream.
  Result<size_t> read_some(std::span<uint8_t> out) override {
    while (step_ < steps_.size()) {
      Step& s = steps_[step_];
      // Runs the step's callbacks once, on first reach. A later frame can therefore use replies
      // the session has already written or state it has already changed.
      if (!s.ran) {
        s.ran = true;
        if (s.before) s.before();
        if (s.make) s.bytes = encode_frame(s.make());
      }
      // A short buffer takes several calls: with 10 encoded bytes and out of size 4, the calls
      // return 4, 4, then 2.
      if (pos_ < s.bytes.size()) {
        const size_t n = std::min(out.size(), s.bytes.size() - pos_);
        std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
        pos_ += n;
        return n;
      }
      // Only a call made after a step is fully drained moves on. unread relies on this, because a
      // drained step still holds pos_ > 0 until that call.
      ++step_;
      pos_ = 0;
    }
    // End of stream. The session is expected to report this as UnexpectedEof, which ended_by_eof
    // checks.
    return 0;
  }
  // With fail_writes set, every write fails with EPIPE and nothing is recorded.
  Result<size_t> write_some(std::span<const uint8_t> data) override {
    if (fail_writes_) return fail_errno(EPIPE);
    written_.insert(written_.end(), data.begin(), data.end());
    return data.size();
  }
  Result<void> flush() override { return {}; }

  // Decodes everything written so far. The test at 434 calls this in the middle of a run to build
  // its Auth frame.
  std::vector<Frame> replies() const { return decode_frames(written_); }
  // Frames of the script not yet read when the session returned.
  size_t unread() const { return steps_.size() - std::min(step_ + (pos_ > 0 ? 1 : 0), steps_.size()); }

 private:
  // One scripted frame: either bytes encoded up front, or make, which fills bytes on first read.
  struct Step {
    Bytes bytes;
    std::function<Frame()> make;
    std::function<void()> before;
    // Guards before and make so they run once, even when a frame takes several reads.
    bool ran;
  };
  std::vector<Step> steps_;
  // step_ is the step being read and pos_ the offset into its bytes.
  size_t step_ = 0, pos_ = 0;
  Bytes written_;
  bool fail_writes_ = false;
};

class PhoneSessionTest : public ::testing::Test {
 protected:
  // Sets up a known PIN and QR secret, both created now, so they are fresh for about 300 s and
  // tests can send them directly.
  void SetUp() override {
    ASSERT_TRUE(kEnglish);
    PairingState& s = shared.state;
    s.config_dir = dir.path();
    s.config.server_id = kServerId;
    s.config.device_name = "Sala";
    s.pin = "123456";
    s.pin_created = s.qr_created = MonoClock::now();
    s.qr_secret = kQr;
  }

  // Adds a paired entry holding only the SHA-256 hex of the token, as the session stores it. The
  // name is "Old" and last_seen_at is unset.
  void pair_in_config(const DeviceId& id, std::span<const uint8_t> token) {
    shared.state.config.paired_devices.push_back(
        {device_id_text(id), "Old", sha256_hex(token), 100, std::nullopt});
  }

  struct Outcome {
    Result<void> result;
    std::vector<Frame> replies;
    size_t unread = 0;
  };
  // Each call gets a new ConnectionContext but the same SharedState. The default session id 7 is
  // what the registration tests expect.
  Outcome run(ScriptStream& stream, uint64_t session_id = 7) {
    ConnectionContext context;
    auto result = phone_session(stream, shared, context, session_id);
    return {std::move(result), stream.replies(), stream.unread()};
  }
  // Convenience form: each frame is one plain step with no callback.
  Outcome run(const std::vector<Frame>& frames) {
    ScriptStream stream;
    for (const auto& f : frames) stream.add(f);
    return run(stream);
  }

  // Copies under log_lock, so the caller compares a snapshot rather than a shared container.
  std::vector<std::string> log() {
    std::lock_guard lock(shared.log_lock);
    return {shared.log_lines.begin(), shared.log_lines.end()};
  }
  std::vector<ActiveSession> sessions() {
    std::lock_guard lock(shared.sessions_lock);
    return shared.active_sessions;
  }

  // The reply for the fixture's config: the 16 bytes written in kServerId, a length byte 4, the
  // name "Sala", then a final byte 1.
  Frame hello_reply() const {
    Bytes p = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
               0xbb, 0xcc, 0xdd, 0xee, 0xff, 4,    'S',  'a',  'l',  'a',  1};
    return {MessageKind::HelloReply, p};
  }

  TempDir dir;
  SharedState shared;
};

// A run that read every scripted frame without ending itself fails with UnexpectedEof.
bool ended_by_eof(const Result<void>& r) {
  return !r && r.error().kind == ErrorKind::UnexpectedEof;
}

// The parse and state rules: each script ends with the frames the session answers and
// whether it ended on its own (before the script ran out).
TEST_F(PhoneSessionTest, ParseAndStateRules) {
  // Variants of one valid Hello: cut to 18 bytes, missing its last name byte, and with an extra
  // trailing byte. Only the last one is accepted.
  const Frame h = hello(kPhone, "Pixel");
  Frame short_hello = h;
  short_hello.payload.resize(18);
  Frame cut_name = h;
  cut_name.payload.pop_back();
  Frame hello_extra = h;
  hello_extra.payload.push_back(0x42);
  const Frame not_auth = error_frame(ErrorCode::NotAuthenticated, "not authenticated");
  const Frame malformed = error_frame(ErrorCode::Malformed, "malformed");

  struct Case {
    const char* what;
    std::vector<Frame> in;
    std::vector<Frame> out;
    bool ends;  // the session returned success before the script ran out
  };
  // For ends == true, the run must return success with frames left unread. Otherwise, it must last
  // until EOF. The ping after a closing frame is what shows the session stopped early.
  const std::vector<Case> cases = {
      {"ping before hello", {ping(0xdeadbeef)}, {pong(0xdeadbeef)}, false},
      {"bye before hello", {bye(), ping(1)}, {}, true},
      {"bye with a payload", {raw(MessageKind::Bye, {1, 2}), ping(1)}, {}, true},
      {"hello version 2",
       {hello(kPhone, "Pixel", 2), ping(1)},
       {error_frame(1, "unsupported version")},
       true},
      {"hello of 18 bytes", {short_hello, ping(1)}, {malformed}, true},
      {"hello name past the end", {cut_name, ping(1)}, {malformed}, true},
      {"hello with extra bytes", {hello_extra}, {hello_reply()}, false},
      {"pin without hello", {pair_pin("123456"), ping(1)}, {error_frame(5, "hello first")}, true},
      {"qr without hello", {pair_qr(kQr), ping(1)}, {error_frame(5, "hello first")}, true},
      {"auth without hello", {auth(kToken), ping(1)}, {error_frame(4, "pair again")}, true},
      {"short pin before hello is malformed first",
       {raw(MessageKind::PairPin, {1, 2, 3, 4, 5}), ping(1)},
       {malformed},
       true},
      {"input before hello", {mouse_move(1, 1), ping(1)}, {not_auth}, true},
      {"input after hello only",
       {h, raw(MessageKind::Key, {1, 0, 1}), ping(1)},
       {hello_reply(), not_auth},
       true},
      {"open files unauthenticated",
       {h, raw(MessageKind::OpenFiles), ping(1)},
       {hello_reply(), not_auth},
       true},
      {"text not utf-8", {h, raw(MessageKind::Text, {0xff}), ping(1)}, {hello_reply(), malformed}, true},
      {"short ping", {raw(MessageKind::Ping, {1, 2, 3}), ping(1)}, {malformed}, true},
      {"ignored kinds",
       {raw(0), raw(2), raw(4, {1}), raw(22), raw(200, {9}), raw(127 - 1), ping(5)},
       {pong(5)},
       false},
  };
  // The runs share state, so none of these cases may register a session or pair a device; 208 and
  // 209 check that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.in);
    EXPECT_EQ(o.replies, c.out);
    // Streaming the error text makes a failure show the session's own message.
    if (c.ends) {
      EXPECT_TRUE(o.result) << o.result.error().text;
      EXPECT_GT(o.unread, 0u);
    } else {
      EXPECT_TRUE(ended_by_eof(o.result));
    }
  }
  EXPECT_TRUE(sessions().empty());
  EXPECT_TRUE(shared.state.config.paired_devices.empty());
}

TEST_F(PhoneSessionTest, HelloLogsAndAnswers) {
  // In the first run the fingerprint is empty, so the Hello line ends in a bare ellipsis. kPhone
  // is unpaired, so the PIN hint follows.
  const Outcome o = run({hello(kPhone, "Pixel")});
  EXPECT_EQ(o.replies, std::vector<Frame>{hello_reply()});
  // The log shows only the last four hex digits, upper-cased: "…9F0A". kOther is paired here, so
  // its Hello logs no hint.
  shared.fingerprint = std::string(60, '0') + "9f0a";
  pair_in_config(kOther, kToken);
  run({hello(kOther, "Tab")});
  EXPECT_EQ(log(), (std::vector<std::string>{"Hello from “Pixel”; fingerprint …",
                                             "  To pair: scan the QR code or type the PIN 123456",
                                             "Hello from “Tab”; fingerprint …9F0A"}));
}

TEST_F(PhoneSessionTest, ANameCannotForgeLogLinesButIsStoredAsSent) {
  // The name holds a newline, an escape sequence, BEL and the two-byte UTF-8 form of a C1 control,
  // all meant to fake or alter log output.
  const std::string name = "Eve\n[1.2.3.4:5] session closed\x1B]0;owned\x07\xC2\x9B";
  const Outcome o = run({hello(kPhone, name), pair_qr(kQr)});
  ASSERT_EQ(o.replies.size(), 2u);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 3u);
  // Control characters appear as \xNN. The C1 control (bytes C2 9B) appears as its code point
  // \x9B, not as two bytes.
  EXPECT_EQ(lines[0],
            "Hello from “Eve\\x0A[1.2.3.4:5] session closed\\x1B]0;owned\\x07\\x9B”; fingerprint …");
  EXPECT_EQ(lines[2], "Paired “Eve\\x0A[1.2.3.4:5] session closed\\x1B]0;owned\\x07\\x9B” with the QR code");
  ASSERT_EQ(shared.state.config.paired_devices.size(), 1u);
  EXPECT_EQ(shared.state.config.paired_devices[0].name, name);
  const auto loaded = load_config(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->config.paired_devices.at(0).name, name);
}

TEST_F(PhoneSessionTest, HelloReplyNameCutAndBadServerId) {
  // A server id that is not a UUID is sent as 16 zero bytes.
  shared.state.config.server_id = "PC-7";
  // 254 ASCII bytes plus a two-byte "é" make 256 bytes. One length byte holds at most 255, and a
  // cut at 255 would split the "é", so the name is cut to 254.
  shared.state.config.device_name = std::string(254, 'n') + "\xC3\xA9";
  const Outcome o = run({hello(kPhone, "Pixel")});
  ASSERT_EQ(o.replies.size(), 1u);
  const Bytes& p = o.replies[0].payload;
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 16), Bytes(16, 0));
  // The final byte after the name takes the total size to 16 + 1 + 254 + 1.
  EXPECT_EQ(p[16], 254);
  EXPECT_EQ(p.size(), 16 + 1 + 254 + 1u);
}

TEST_F(PhoneSessionTest, PinPairingStoresOnlyTheDigestAndRegisters) {
  // The invalid byte 0xff is stored as U+FFFD (EF BF BD), as checked at 261.
  const uint8_t bad_name[] = {'P', 0xff, 'x'};
  const Outcome o = run({hello_raw_name(kPhone, bad_name), pair_pin("123456"), ping(3)});
  ASSERT_EQ(o.replies.size(), 3u);
  EXPECT_EQ(o.replies[1].kind, MessageKind::Paired);
  ASSERT_EQ(o.replies[1].payload.size(), 32u);
  EXPECT_EQ(o.replies[2], pong(3));

  const auto& devices = shared.state.config.paired_devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device_id, "a1b2c3d4-0001-0203-0405-060708090a0b");
  EXPECT_EQ(devices[0].name, "P\xEF\xBF\xBDx");
  EXPECT_EQ(devices[0].token_sha256, sha256_hex(o.replies[1].payload));
  // A successful PIN pairing replaces the PIN and resets the wrong-PIN count.
  EXPECT_NE(shared.state.pin, "123456");
  EXPECT_EQ(shared.state.failed_pin_attempts, 0u);

  // Only the digest of the 32-byte token reaches disk. The token's hex and the PIN itself must not
  // appear.
  const std::string toml = read_file(dir.path() / "config.toml");
  EXPECT_NE(toml.find(sha256_hex(o.replies[1].payload)), std::string::npos);
  EXPECT_EQ(toml.find(hex_lower(o.replies[1].payload)), std::string::npos);
  EXPECT_EQ(toml.find("123456"), std::string::npos);

  // Pairing registers the connection as an active session under the run's id, 7, and the new
  // device's id.
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_EQ(sessions()[0].session_id, 7u);
  EXPECT_EQ(sessions()[0].device_id, devices[0].device_id);
  EXPECT_EQ(log().back(), "Paired “P\xEF\xBF\xBDx” with the PIN");
}

TEST_F(PhoneSessionTest, WrongPinsShareOneCounterAndTheFifthRenews) {
  const Frame wrong_pin = error_frame(ErrorCode::WrongPin, "wrong pin");
  // Four wrong, then the right one (bytes after the sixth are ignored): paired.
  Outcome o = run({hello(kPhone, "A"), pair_pin("000000"), pair_pin("000001"), pair_pin("12345x"),
                   pair_pin("999999"), pair_pin("1234567")});
  // Replies: HelloReply, four WrongPin, then Paired. "1234567" matches because only the first six
  // bytes are compared with "123456".
  ASSERT_EQ(o.replies.size(), 6u);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(o.replies[i], wrong_pin);
  EXPECT_EQ(o.replies[5].kind, MessageKind::Paired);

  // Wrong PINs of other connections count too: 3 here, 1 on a second connection, then the fifth.
  shared.state.pin = "654321";
  // The fixture keeps its state, so these three misses stay counted after the connection ends.
  run({hello(kOther, "B"), pair_pin("111111"), pair_pin("111111"), pair_pin("111111")});
  EXPECT_EQ(shared.state.failed_pin_attempts, 3u);
  const Frame too_many = error_frame(ErrorCode::TooManyTries, "too many tries");
  // Trace: 222222 is miss 4. 333333 is miss 5, which renews the PIN, logs once and starts the
  // pause. 654321 and then the new PIN are refused unchecked.
  ScriptStream stream;
  stream.add(hello(kOther, "C"));
  stream.add(pair_pin("222222"));
  stream.add(pair_pin("333333"));
  stream.add(pair_pin("654321"));
  // During the pause that follows even the new PIN is refused unchecked, and not logged again.
  stream.add_later([&] { return pair_pin(shared.state.pin); });
  stream.add(ping(1));
  // A QR pairing still works and lifts the pause; PINs are checked again.
  stream.add(pair_qr(kQr));
  stream.add(pair_pin("444444"));
  o = run(stream);
  // The eight replies are HelloReply, WrongPin, three TooManyTries, Pong, Paired and one final
  // WrongPin.
  ASSERT_EQ(o.replies.size(), 8u);
  EXPECT_EQ(o.replies[1], wrong_pin);
  EXPECT_EQ(o.replies[2], too_many);
  EXPECT_EQ(o.replies[3], too_many);
  EXPECT_EQ(o.replies[4], too_many);
  EXPECT_EQ(o.replies[5], pong(1));  // and the session went on
  EXPECT_EQ(o.replies[6].kind, MessageKind::Paired);
  EXPECT_EQ(o.replies[7], wrong_pin);
  EXPECT_EQ(shared.state.config.paired_devices.size(), 2u);  // the PIN pairing of A, then C by QR
  // The QR pairing lifted the pause and reset the count, so only 444444 is counted.
  EXPECT_EQ(shared.state.failed_pin_attempts, 1u);
  const auto lines = log();
  // Exactly one renewal line, although three PairPin frames were refused during the pause.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Too many PIN attempts: there is a new one"), 1);
}

TEST_F(PhoneSessionTest, WrongPinsCountTowardsThePauseAcrossRenewals) {
  const Frame wrong_pin = error_frame(ErrorCode::WrongPin, "wrong pin");
  const Frame too_many = error_frame(ErrorCode::TooManyTries, "too many tries");
  // Filled in during the run with the PIN made after the aged one expires.
  std::string renewed;
  ScriptStream stream;
  stream.add(hello(kOther, "Eve"));
  // Four misses on 123456, one short of the pause.
  for (const char* guess : {"000000", "000001", "000002", "000003"}) stream.add(pair_pin(guess));
  // The PIN grows old and is renewed: its own count starts again, the pause's does not.
  stream.add_later([&] {
    // Ages the PIN past 300 s so that current_pin renews it here. The session then compares
    // against the same new PIN.
    shared.state.pin_created = MonoClock::now() - std::chrono::seconds(301);
    renewed = current_pin(shared.state).pin;
    std::string guess = renewed;
    // Changes the first digit so the guess always misses: for example "482913" becomes "582913",
    // and "9…" becomes "0…".
    guess[0] = guess[0] == '9' ? '0' : static_cast<char>(guess[0] + 1);
    return pair_pin(guess);
  });
  stream.add_later([&] { return pair_pin(shared.state.pin); });  // paused: not even checked
  // The fifth miss overall starts the pause even though it is the new PIN's first, so the correct
  // PIN that follows gets TooManyTries.
  const Outcome o = run(stream);
  EXPECT_EQ(o.replies, (std::vector<Frame>{hello_reply(), wrong_pin, wrong_pin, wrong_pin, wrong_pin,
                                           too_many, too_many}));
  // No second renewal: the new PIN had only one miss of its own.
  EXPECT_EQ(shared.state.pin, renewed);  // only this PIN's fifth wrong one makes a new PIN
  EXPECT_EQ(shared.state.failed_pin_attempts, 1u);
  EXPECT_TRUE(shared.state.config.paired_devices.empty());
}

TEST_F(PhoneSessionTest, ExpiredPinIsRenewedBeforeTheCheck) {
  // Aged past the 300 s lifetime, so the session renews the PIN before comparing, and the old PIN
  // misses.
  shared.state.pin_created = MonoClock::now() - std::chrono::seconds(301);
  const Outcome o = run({hello(kPhone, "A"), pair_pin("123456")});
  ASSERT_EQ(o.replies.size(), 2u);
  EXPECT_EQ(o.replies[1], error_frame(ErrorCode::WrongPin, "wrong pin"));
  EXPECT_NE(shared.state.pin, "123456");
  EXPECT_TRUE(shared.state.config.paired_devices.empty());
}

TEST_F(PhoneSessionTest, QrSecretWorksOnce) {
  Outcome o = run({hello(kPhone, "Pixel"), pair_qr(kQr), ping(2)});
  ASSERT_EQ(o.replies.size(), 3u);
  EXPECT_EQ(o.replies[1].kind, MessageKind::Paired);
  EXPECT_EQ(o.replies[2], pong(2));
  // A successful QR pairing replaces the secret, so the same 16 bytes cannot pair a second device.
  EXPECT_NE(shared.state.qr_secret, kQr);
  EXPECT_EQ(shared.state.pin, "123456");  // a QR pairing leaves the PIN alone
  EXPECT_EQ(log().back(), "Paired “Pixel” with the QR code");

  // The used secret yields QrExpired, and the session ends with success and frames unread.
  o = run({hello(kOther, "Tab"), pair_qr(kQr), ping(2)});
  EXPECT_EQ(o.replies.back(), error_frame(ErrorCode::QrExpired, "qr expired"));
  EXPECT_TRUE(o.result);
  EXPECT_GT(o.unread, 0u);
  EXPECT_EQ(shared.state.config.paired_devices.size(), 1u);

  // A secret older than 300 s is renewed before it is compared.
  shared.state.qr_created = MonoClock::now() - std::chrono::seconds(301);
  // The current secret is correct but aged past 300 s. It is renewed before the comparison, so
  // even it is refused.
  const auto old = shared.state.qr_secret;
  o = run({hello(kOther, "Tab"), pair_qr(old)});
  EXPECT_EQ(o.replies.back(), error_frame(ErrorCode::QrExpired, "qr expired"));
}

TEST_F(PhoneSessionTest, AuthChecksTheDigestOfTheHellosDevice) {
  pair_in_config(kPhone, kToken);
  // Differs from kToken in one bit of the last byte.
  std::array<uint8_t, 32> wrong = kToken;
  wrong[31] ^= 1;

  // After AuthOk, mouse_move and text produce no reply. Only the ping is answered.
  Outcome o = run({hello(kPhone, "Pixel"), auth(kToken), mouse_move(3, 4), text("hé"), ping(9)});
  EXPECT_EQ(o.replies, (std::vector<Frame>{hello_reply(), {MessageKind::AuthOk, {}}, pong(9)}));
  ASSERT_TRUE(shared.state.config.paired_devices[0].last_seen_at);
  const uint64_t seen = *shared.state.config.paired_devices[0].last_seen_at;
  // last_seen_at is wall-clock seconds, allowed 5 s of drift from the test's own clock.
  EXPECT_NEAR(static_cast<double>(seen), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_NE(read_file(dir.path() / "config.toml").find("last_seen_at = " + std::to_string(seen)),
            std::string::npos);
  EXPECT_EQ(sessions().size(), 1u);

  // The two failing runs log only their Hello lines, plus the PIN hint for the unpaired kOther.
  const size_t log_size = log().size();
  for (const auto& [what, frames] : std::vector<std::pair<const char*, std::vector<Frame>>>{
           {"wrong token", {hello(kPhone, "Pixel"), auth(wrong), ping(1)}},
           {"another device's token", {hello(kOther, "Pixel"), auth(kToken), ping(1)}},
       }) {
    SCOPED_TRACE(what);
    // Each failed Auth gets PairAgain and ends the session without registering it; 398 still finds
    // one session.
    o = run(frames);
    EXPECT_EQ(o.replies.back(), error_frame(ErrorCode::PairAgain, "pair again"));
    EXPECT_TRUE(o.result);
    EXPECT_GT(o.unread, 0u);
  }
  EXPECT_EQ(log().size(), log_size + 3);  // the hello lines and one pairing hint; Auth logs nothing
  EXPECT_EQ(sessions().size(), 1u);
}

TEST_F(PhoneSessionTest, FailedSavesAreLoggedAndTheSessionGoesOn) {
  shared.state.config_dir = dir.path() / "gone";  // no such folder: every save fails
  const auto failed = [&] {
    return std::ranges::count_if(log(), [](const std::string& line) {
      return line.starts_with("Could not save the settings: No such file or directory");
    });
  };
  // Each of the three saves below fails: the PIN pairing, the QR pairing, and Auth's last_seen_at
  // update.
  Outcome o = run({hello(kPhone, "Pixel"), pair_pin("123456"), ping(1)});
  EXPECT_EQ(o.replies[1].kind, MessageKind::Paired);
  // Exactly one failure line per failed save, with the system's error text.
  EXPECT_EQ(failed(), 1);
  o = run({hello(kOther, "Tab"), pair_qr(kQr), ping(1)});
  EXPECT_EQ(o.replies[1].kind, MessageKind::Paired);
  EXPECT_EQ(failed(), 2);
  const Bytes token = o.replies[1].payload;
  // Authenticates with the QR token from the previous run, which exists only in memory.
  o = run({hello(kOther, "Tab"), auth(token), ping(1)});
  EXPECT_EQ(o.replies[1], (Frame{MessageKind::AuthOk, {}}));
  EXPECT_EQ(failed(), 3);
  EXPECT_EQ(shared.state.config.paired_devices.size(), 2u);  // kept in memory
}

TEST_F(PhoneSessionTest, OnlyTheFirstEntryOfADeviceIsConsidered) {
  // The first of two entries for kPhone holds a different token's digest. Only that entry is
  // checked, so kToken gets PairAgain although the second entry matches it.
  pair_in_config(kPhone, std::array<uint8_t, 32>{});
  pair_in_config(kPhone, kToken);
  const Outcome o = run({hello(kPhone, "Pixel"), auth(kToken)});
  EXPECT_EQ(o.replies.back(), error_frame(ErrorCode::PairAgain, "pair again"));
}

TEST_F(PhoneSessionTest, AuthenticatedSessionKeepsHandlingPairingAndHello) {
  // Pair by PIN, then Auth with the token just received: registered twice; then a Hello of
  // another version ends even the authenticated session.
  ScriptStream stream;
  // kOther starts unpaired, so PairPin works after Hello. The later Auth uses the token from reply
  // 1.
  stream.add(hello(kOther, "Tab"));
  stream.add(pair_pin("123456"));
  // Built only when read, after the session has already written Paired.
  stream.add_later([&] { return auth(stream.replies().at(1).payload); });
  stream.add(ping(1));
  stream.add(hello(kOther, "Tab", 2));
  stream.add(ping(2));
  Outcome o = run(stream);
  ASSERT_EQ(o.replies.size(), 5u);
  EXPECT_EQ(o.replies[2], (Frame{MessageKind::AuthOk, {}}));
  EXPECT_EQ(o.replies[3], pong(1));
  EXPECT_EQ(o.replies[4], error_frame(ErrorCode::UnsupportedVersion, "unsupported version"));
  EXPECT_TRUE(o.result);
  // The PIN pairing and the Auth each register an entry, both with session id 7.
  ASSERT_EQ(sessions().size(), 2u);
  EXPECT_EQ(sessions()[0].session_id, sessions()[1].session_id);

  // A failing Auth ends an authenticated session.
  pair_in_config(kPhone, kToken);
  // Any token other than kToken fails for kPhone. After one good Auth, this failing Auth still
  // ends the session.
  std::array<uint8_t, 32> wrong{};
  o = run({hello(kPhone, "Pixel"), auth(kToken), auth(wrong), ping(1)});
  EXPECT_EQ(o.replies.back(), error_frame(ErrorCode::PairAgain, "pair again"));
  EXPECT_GT(o.unread, 0u);
}

TEST_F(PhoneSessionTest, ForgottenPhoneIsRevokedAtItsNextPing) {
  // Pairs kPhone with kToken before the run so Auth succeeds.
  pair_in_config(kPhone, kToken);
  ScriptStream stream;
  stream.add(hello(kPhone, "Pixel"));
  stream.add(auth(kToken));
  stream.add(ping(1));
  // Removes every paired device under state_lock just before the mouse move is read, as another
  // connection could.
  stream.add(mouse_move(1, 1), [&] {
    std::lock_guard lock(shared.state_lock);
    shared.state.config.paired_devices.clear();
  });
  // The mouse move gets no reply. This ping is answered with PairAgain "revoked" and ends the
  // session, leaving ping(3) unread.
  stream.add(ping(2));
  stream.add(ping(3));
  Outcome o = run(stream);
  EXPECT_EQ(
      o.replies,
      (std::vector<Frame>{
          hello_reply(), {MessageKind::AuthOk, {}}, pong(1), error_frame(ErrorCode::PairAgain, "revoked")}));
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.unread, 1u);

  // A new Hello of an unpaired device inside an authenticated session: the same check.
  pair_in_config(kPhone, kToken);
  // A Hello for the unpaired kOther inside kPhone's authenticated session is refused by the same
  // check at the next ping.
  o = run({hello(kPhone, "Pixel"), auth(kToken), hello(kOther, "Tab"), ping(4)});
  EXPECT_EQ(o.replies.back(), error_frame(ErrorCode::PairAgain, "revoked"));
}

TEST_F(PhoneSessionTest, PowerGamepadAndStreamWithoutAScreen) {
  // Forces the "bus missing" path. 491 restores the default opener so later tests are unaffected.
  set_gamepad_bus_opener([] { return nullptr; });  // no bus, whatever this machine has
  pair_in_config(kPhone, kToken);
  shared.state.config.allow_power = false;
  // One byte longer than a Power frame. It is still answered, echoing action 9.
  Frame long_power = power(9);
  long_power.payload.push_back(1);
  // One byte short of a Gamepad frame, which makes it malformed and ends the session.
  Frame short_pad = gamepad();
  short_pad.payload.pop_back();
  // Expected: power is off for both Power frames, the first Gamepad reports the missing bus, the
  // second gets no reply, and the short one gets Malformed.
  Outcome o =
      run({hello(kPhone, "Pixel"), auth(kToken), power(1), long_power, gamepad(), gamepad(), short_pad});
  set_gamepad_bus_opener({});
  EXPECT_EQ(o.replies, (std::vector<Frame>{hello_reply(),
                                           {MessageKind::AuthOk, {}},
                                           {MessageKind::PowerReply, {1, PowerResult::PowerTurnedOff}},
                                           {MessageKind::PowerReply, {9, PowerResult::PowerTurnedOff}},
                                           {MessageKind::GamepadReply, {GamepadResult::GamepadMissing}},
                                           error_frame(ErrorCode::Malformed, "malformed")}));
  const auto lines = log();
  // One log line for the two Gamepad requests, matching the single reply.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "“Pixel” asked for a controller: ViGEmBus is missing on this PC"),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "“Pixel” asked to shut down: turned off on this PC"), 1);

  // StartStream hands the connection over for good: refused while the screen is off, and
  // "no screen" with nothing sent when it is on.
  shared.state.config.allow_screen = false;
  // The refusal ends the session with success and leaves the ping unread.
  o = run({hello(kPhone, "Pixel"), auth(kToken), start_stream(1280, 720, 30, 5000, 0), ping(1)});
  EXPECT_EQ(o.replies.back(), (Frame{MessageKind::ScreenRefused, {ScreenRefusal::ScreenTurnedOff}}));
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.unread, 1u);
  shared.state.config.allow_screen = true;
  // With the screen allowed, the session returns the error "no screen" and writes nothing after
  // AuthOk.
  o = run({hello(kPhone, "Pixel"), auth(kToken), start_stream(1280, 720, 30, 5000, 2), ping(1)});
  EXPECT_EQ(o.replies.size(), 2u);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().text, "no screen");
  // A 7-byte StartStream payload is too short and is rejected as malformed.
  o = run({hello(kPhone, "Pixel"), auth(kToken), raw(MessageKind::StartStream, Bytes(7, 0))});
  EXPECT_EQ(o.replies.back(), error_frame(ErrorCode::Malformed, "malformed"));
}

TEST_F(PhoneSessionTest, WriteFailureEndsTheSessionWithThatError) {
  ScriptStream stream;
  // No Hello needed: ping is answered before Hello, so the first write fails at once.
  stream.add(ping(1));
  stream.add(ping(2));
  stream.fail_writes();
  const Outcome o = run(stream);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().kind, ErrorKind::Other);
  // EPIPE is 32, and the session's error text carries the OS error number.
  EXPECT_NE(o.result.error().text.find("(os error 32)"), std::string::npos);
  // The failing pong ends the session before the second ping is read.
  EXPECT_EQ(o.unread, 1u);
}

// Random frames of every kind and length: the session answers or ends, and never reads or
// writes out of bounds (the sanitizers watch this test).
TEST_F(PhoneSessionTest, RandomFramesNeverBreakIt) {
  CommandRecorder recorder;  // nothing may run, but never the real programs either
  recorder.install();
  shared.state.config.allow_power = false;
  // A fixed seed makes every run replay the same 300 scripts.
  std::mt19937 rng(12345);
  // A mix of frame kinds the session handles and kinds it ignores, including 0 and 255.
  const uint8_t kinds[] = {1, 3, 5, 8, 16, 17, 18, 19, 20, 21, 23, 25, 28, 29, 32, 36, 127, 0, 2, 255};
  for (int run_no = 0; run_no < 300; ++run_no) {
    ScriptStream stream;
    stream.add(hello(kPhone, "Fuzz"));
    for (int i = 0; i < 20; ++i) {
      // Payloads of 0 to 39 random bytes, so most frames have the wrong length for their kind.
      Frame f{kinds[rng() % std::size(kinds)], Bytes(rng() % 40)};
      for (auto& b : f.payload) b = static_cast<uint8_t>(rng());
      stream.add(f);
    }
    const Outcome o = run(stream);
    // Random bytes never stand in for the PIN or the QR secret here, so no run may pair.
    for (const auto& reply : o.replies) EXPECT_NE(reply.kind, MessageKind::Paired);
  }
  EXPECT_TRUE(recorder.commands().empty());
  EXPECT_TRUE(shared.state.config.paired_devices.empty());
}

}  // namespace
}  // namespace lf
