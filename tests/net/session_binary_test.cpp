// The phone session end to end: the real server binary, the phone-side TLS client.

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "protocol/wire.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "support/command_recorder.h"
#include "support/paired_phone.h"
#include "support/phone_client.h"
#include "support/server_process.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using namespace lf::test;

constexpr DeviceId kPixel = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                             0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0, 0x01};
const std::string kServerId = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";

// A headless server on a free port with its own home.
struct Server {
  // Writes a config for a free port, starts the server, and waits for its "PIN:" line before any
  // test connects.
  explicit Server(std::string extra_config = "", ServerOptions options = {}) : port(free_tcp_port()) {
    home.write_config(port, extra_config);
    process.emplace(home, std::move(options));
    EXPECT_TRUE(process->wait_for_line("PIN:"));
  }

  PhoneClient connect() {
    // connect_when_ready retries until the server accepts connections. Its error text goes into
    // the exception.
    auto c = PhoneClient::connect_when_ready(port);
    // Thrown, not aborted: the test fails and the rest of the program still runs.
    if (!c) throw std::runtime_error("server does not accept connections: " + c.error().text);
    return std::move(*c);
  }

  // Hello (which logs the pairing hint with the PIN), then PairPin with it.
  Token pair(PhoneClient& phone, const DeviceId& id = kPixel, std::string_view name = "Pixel") {
    // Sends Hello, reads the PIN from the logged pairing hint, and sends it. A failure returns an
    // empty Token and fails the test.
    auto token = pair_by_logged_pin(phone, *process, id, name);
    EXPECT_TRUE(token) << token.error().text;
    return token.value_or(Token{});
  }

  // Read fresh on each call, so tests can compare the file before and after a step.
  std::string config_toml() const { return read_file(home.config_dir() / "config.toml"); }

  ServerHome home;
  uint16_t port;
  std::optional<ServerProcess> process;
};

TEST(SessionBinary, HelloPairAuthWithLogLinesAndConfig) {
  Server server;
  PhoneClient phone = server.connect();
  // The log line at 623 must end with this fingerprint in its short form.
  const std::string fp = short_fingerprint(phone.tls().server_fingerprint());

  auto reply = phone.request(hello(kPixel, "Pixel"));
  ASSERT_TRUE(reply);
  // The 16 bytes written in kServerId, a length byte 7, the name "test-pc", then a final byte 1.
  Bytes expected = {0x6f, 0x1c, 0x2a, 0x9e, 0x3b, 0x4d, 0x4e, 0x5f, 0x8a, 0x7b, 0x1c, 0x2d, 0x3e,
                    0x4f, 0x5a, 0x6b, 7,    't',  'e',  's',  't',  '-',  'p',  'c',  1};
  EXPECT_EQ(*reply, (Frame{MessageKind::HelloReply, expected}));
  EXPECT_EQ(server.process->wait_for_line("Hello from"), "Hello from “Pixel”; fingerprint …" + fp);
  const auto hint = server.process->wait_for_line("To pair");
  ASSERT_TRUE(hint);
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(*hint, m, std::regex("  To pair: scan the QR code or type the PIN ([0-9]{6})")));
  const std::string pin = m[1];

  // Picks a six-digit PIN that always differs from the logged one.
  const std::string wrong = pin == "000000" ? "000001" : "000000";
  EXPECT_EQ(phone.request(pair_pin(wrong)), error_frame(ErrorCode::WrongPin, "wrong pin"));
  auto paired = phone.request(pair_pin(pin));
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->kind, MessageKind::Paired);
  ASSERT_EQ(paired->payload.size(), 32u);
  EXPECT_EQ(server.process->wait_for_line("Paired"), "Paired “Pixel” with the PIN");

  std::string toml = server.config_toml();
  const std::string digest = sha256_hex(paired->payload);
  EXPECT_NE(toml.find("device_id = \"10203040-5060-7080-90a0-b0c0d0e0f001\""), std::string::npos) << toml;
  EXPECT_NE(toml.find("name = \"Pixel\""), std::string::npos) << toml;
  EXPECT_NE(toml.find("token_sha256 = \"" + digest + "\""), std::string::npos) << toml;
  EXPECT_EQ(toml.find(hex_lower(paired->payload)), std::string::npos);
  // Neither the token's hex nor the rejected PIN may appear in any server output line.
  for (const auto& line : server.process->lines()) {
    EXPECT_EQ(line.find(hex_lower(paired->payload)), std::string::npos) << line;
    EXPECT_EQ(line.find(wrong), std::string::npos) << line;
  }

  // The close line is prefixed with the phone's address as the server sees it.
  const std::string peer = phone.local_address();
  ASSERT_TRUE(phone.send(bye()));
  EXPECT_EQ(server.process->wait_for_line("[" + peer + "]"), "[" + peer + "] session closed");

  // A later connection authenticates with the token: no log line of its own, last_seen_at saved.
  Token token;
  std::copy(paired->payload.begin(), paired->payload.end(), token.begin());
  PhoneClient again = server.connect();
  const std::string before = server.config_toml();
  // last_seen_at counts whole seconds. Waiting over a second makes the rewritten config differ
  // from the copy at 658.
  std::this_thread::sleep_for(1100ms);  // so that last_seen_at moves by at least a second
  ASSERT_TRUE(again.authenticate(kPixel, "Pixel", token));
  EXPECT_EQ(again.request(ping(42)), pong(42));
  toml = server.config_toml();
  EXPECT_NE(toml, before);
  EXPECT_NE(toml.find("token_sha256 = \"" + digest + "\""), std::string::npos);

  // A wrong token ends the connection after Error 4.
  PhoneClient bad = server.connect();
  // Flipping all bits of the first byte gives a token whose digest cannot match.
  Token wrong_token = token;
  wrong_token[0] ^= 0xff;
  ASSERT_TRUE(bad.request(hello(kPixel, "Pixel")));
  EXPECT_EQ(bad.request(auth(wrong_token)), error_frame(ErrorCode::PairAgain, "pair again"));
  EXPECT_TRUE(bad.closed_by_server());
  // A failed Auth leaves the config as it was after the good Auth.
  EXPECT_EQ(server.config_toml(), toml);
}

// The parse and state rules through the real server: one connection per case.
TEST(SessionBinary, RulesTable) {
  Server server;
  Frame short_hello = hello(kPixel, "Pixel");
  short_hello.payload.resize(18);
  const Frame not_auth = error_frame(ErrorCode::NotAuthenticated, "not authenticated");
  const Frame malformed = error_frame(ErrorCode::Malformed, "malformed");
  struct Case {
    const char* what;
    std::vector<Frame> in;
    std::vector<Frame> out;
    bool closes;
  };
  // Expected replies are read in order. A HelloReply is compared by kind only.
  const Case cases[] = {
      {"ping before hello", {ping(7)}, {pong(7)}, false},
      {"ignored kinds", {raw(2), raw(4), raw(22), raw(200), ping(8)}, {pong(8)}, false},
      {"bye", {bye()}, {}, true},
      {"version 2", {hello(kPixel, "Pixel", 2)}, {error_frame(1, "unsupported version")}, true},
      {"hello of 18 bytes", {short_hello}, {malformed}, true},
      {"pin first", {pair_pin("123456")}, {error_frame(5, "hello first")}, true},
      {"qr first", {pair_qr(Bytes(16, 0))}, {error_frame(5, "hello first")}, true},
      {"auth first", {auth(Bytes(32, 0))}, {error_frame(4, "pair again")}, true},
      {"input unauthenticated", {mouse_move(1, 2)}, {not_auth}, true},
      {"power unauthenticated", {power(1)}, {not_auth}, true},
      {"empty power", {raw(MessageKind::Power)}, {malformed}, true},
      {"text not utf-8", {raw(MessageKind::Text, {0xc3})}, {malformed}, true},
      {"gamepad of 11 bytes", {raw(MessageKind::Gamepad, Bytes(11, 0))}, {malformed}, true},
      {"wrong qr secret",
       {hello(kPixel, "P"), pair_qr(Bytes(16, 1))},
       {raw(MessageKind::HelloReply), error_frame(ErrorCode::QrExpired, "qr expired")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PhoneClient phone = server.connect();
    for (const auto& f : c.in) ASSERT_TRUE(phone.send(f));
    for (const auto& want : c.out) {
      auto r = phone.receive();
      ASSERT_TRUE(r) << r.error().text;
      if (want.kind == MessageKind::HelloReply) {
        EXPECT_EQ(r->kind, want.kind);  // its bytes are checked elsewhere
      } else {
        EXPECT_EQ(*r, want);
      }
    }
    // A case that should close gets up to 5 s to do so. One that should stay open is watched for
    // 300 ms.
    EXPECT_EQ(phone.closed_by_server(c.closes ? 5000ms : 300ms), c.closes);
  }
}

TEST(SessionBinary, PowerRepliesAndRecordedCommands) {
  CommandRecorder recorder;
  // PATH points at the recorder so power commands are recorded, not run. XDG_SESSION_ID supplies
  // "c2" for the loginctl call.
  Server server(
      "", ServerOptions{{"--headless"}, {{"PATH", recorder.path_value()}, {"XDG_SESSION_ID", "c2"}}, {}});
  PhoneClient phone = server.connect();
  server.pair(phone);

  const auto asked = std::chrono::system_clock::now();
  EXPECT_EQ(phone.request(power(PowerAction::SignOut)), (Frame{MessageKind::PowerReply, {4, 0}}));
  EXPECT_EQ(server.process->wait_for_line("asks to"), "“Pixel” asks to sign out");
  auto commands = recorder.wait_for(1, 5s);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].argv, (std::vector<std::string>{"loginctl", "terminate-session", "c2"}));
  // The command runs at least 400 ms after the request, even though the reply came first.
  EXPECT_GE(commands[0].at - asked, 400ms);

  // An unknown action 9 is echoed back with result 2 and logged as unknown. Nothing is recorded.
  EXPECT_EQ(phone.request(power(9)), (Frame{MessageKind::PowerReply, {9, 2}}));
  EXPECT_EQ(server.process->wait_for_line("asked to"),
            "“Pixel” asked to do something unknown: not available here");
  EXPECT_EQ(phone.request(power(PowerAction::ShutDown)), (Frame{MessageKind::PowerReply, {1, 0}}));
  commands = recorder.wait_for(2, 5s);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].argv, (std::vector<std::string>{"systemctl", "poweroff"}));
  // The gamepad has no bus on this machine: told once.
  EXPECT_EQ(phone.request(gamepad()), (Frame{MessageKind::GamepadReply, {1}}));
  // The second Gamepad gets no reply. The pong that follows shows nothing else was queued before
  // it.
  ASSERT_TRUE(phone.send(gamepad()));
  EXPECT_EQ(phone.request(ping(5)), pong(5));
}

TEST(SessionBinary, SpanishLinesAndPowerTurnedOff) {
  CommandRecorder recorder;
  // allow_power = false is appended to the written config, and the log text is Spanish.
  Server server(
      "allow_power = false\n",
      ServerOptions{{"--headless"}, {{"PATH", recorder.path_value()}, {"LANTERNFIG_LANG", "es"}}, {}});
  PhoneClient phone = server.connect();
  ASSERT_TRUE(phone.request(hello(kPixel, "Pixel")));
  EXPECT_TRUE(server.process->wait_for_line("Hola de «Pixel»; huella …"));
  const auto hint = server.process->wait_for_line("  Para emparejar: escanea el QR o escribe el PIN ");
  ASSERT_TRUE(hint);
  // The PIN is the last six characters of the hint line.
  ASSERT_EQ(phone.request(pair_pin(hint->substr(hint->size() - 6)))->kind, MessageKind::Paired);
  EXPECT_EQ(server.process->wait_for_line("Emparejado"), "Emparejado «Pixel» con PIN");
  // Result 1 goes with the "turned off" log line, and no command is recorded.
  EXPECT_EQ(phone.request(power(PowerAction::Lock)), (Frame{MessageKind::PowerReply, {5, 1}}));
  EXPECT_EQ(server.process->wait_for_line("pidió"), "«Pixel» pidió bloquear: desactivado en este PC");
  EXPECT_EQ(phone.request(gamepad()), (Frame{MessageKind::GamepadReply, {1}}));
  EXPECT_EQ(server.process->wait_for_line("mando"), "«Pixel» pidió un mando: falta ViGEmBus en este PC");
  const std::string peer = phone.local_address();
  ASSERT_TRUE(phone.send(bye()));
  EXPECT_EQ(server.process->wait_for_line("[" + peer + "]"), "[" + peer + "] sesión cerrada");
  // Gives the server time to run any command before the recorder is checked for none.
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(recorder.commands().empty());
}

TEST(SessionBinary, SpanishPinLimitAndPowerLines) {
  CommandRecorder recorder;
  Server server(
      "", ServerOptions{{"--headless"}, {{"PATH", recorder.path_value()}, {"LANTERNFIG_LANG", "es"}}, {}});
  PhoneClient phone = server.connect();
  ASSERT_TRUE(phone.request(hello(kPixel, "Pixel")));
  const auto hint = server.process->wait_for_line("Para emparejar");
  ASSERT_TRUE(hint);
  const std::string pin = hint->substr(hint->size() - 6);
  ASSERT_EQ(phone.request(pair_pin(pin))->kind, MessageKind::Paired);
  // PairPin is still handled once paired: five wrong ones renew the PIN and pause the checks.
  const std::string wrong = pin == "000000" ? "000001" : "000000";
  // Being paired does not exempt the connection from PIN checks: the fifth miss renews the PIN and
  // starts the pause.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(phone.request(pair_pin(wrong)), error_frame(ErrorCode::WrongPin, "wrong pin"));
  EXPECT_EQ(phone.request(pair_pin(wrong)), error_frame(ErrorCode::TooManyTries, "too many tries"));
  EXPECT_TRUE(server.process->wait_for_line("Demasiados intentos de PIN: hay uno nuevo"));
  // The correct old PIN is refused unchecked while the pause lasts.
  EXPECT_EQ(phone.request(pair_pin(pin)), error_frame(ErrorCode::TooManyTries, "too many tries"));

  EXPECT_EQ(phone.request(power(PowerAction::Sleep)), (Frame{MessageKind::PowerReply, {3, 0}}));
  EXPECT_EQ(server.process->wait_for_line("pide"), "«Pixel» pide suspender");
  // Action 0 is unknown here: result 2, logged, no command run.
  EXPECT_EQ(phone.request(power(0)), (Frame{MessageKind::PowerReply, {0, 2}}));
  EXPECT_EQ(server.process->wait_for_line("pidió"),
            "«Pixel» pidió hacer algo desconocido: no disponible aquí");
  // Only Sleep ran a command. The unknown action and the refused PINs added nothing.
  const auto commands = recorder.wait_for(1, 5s);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].argv, (std::vector<std::string>{"systemctl", "suspend"}));
}

}  // namespace
}  // namespace lf
