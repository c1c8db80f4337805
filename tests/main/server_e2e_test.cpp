// The real binary, headless, in a private home on a free port, reached over loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "net/listener.h"
#include "protocol/frame.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "support/command.h"
#include "support/netns.h"
#include "support/phone_messages.h"
#include "support/server_process.h"
#include "support/tls_client.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using test::ServerHome;
using test::ServerProcess;

// Each test runs in a network namespace of its own when it may (as root), so the server's
// discovery port stays private; without one, everything still stays on loopback.
class ServerE2E : public ::testing::Test {
 protected:
  // enter_private_netns returns an empty string on success and a reason otherwise; a failure only
  // prints a note, so the test still runs on loopback in the shared namespace.
  void SetUp() override {
    const std::string why = test::enter_private_netns();
    private_network_ = why.empty();
    if (!private_network_) std::fprintf(stderr, "note: no private network namespace: %s\n", why.c_str());
  }
  // Set only when the namespace was entered; the first-start test reads it to demand the "?"
  // address.
  bool private_network_ = false;
};

// The banner, and then the listener: it binds just after printing.
std::vector<std::string> serving_banner(ServerProcess& server, uint16_t port) {
  // Reads at most six lines and stops early if the stream ends; callers check the count. The wait
  // for the listener comes after the banner because the server binds only after printing, so an
  // earlier connect could be refused.
  std::vector<std::string> lines;
  for (int i = 0; i < 6; ++i) {
    auto line = server.next_line();
    if (!line) break;
    lines.push_back(*line);
  }
  EXPECT_TRUE(test::wait_for_listener(port)) << server.stderr_text();
  return lines;
}

// Same read, without waiting for the listener, for runs that exit or never get a connection.
std::vector<std::string> read_banner(ServerProcess& server) {
  std::vector<std::string> lines;
  for (int i = 0; i < 6; ++i) {
    auto line = server.next_line();
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

TEST_F(ServerE2E, FirstStartPrintsTheBannerWritesItsFilesAndServesTls) {
  ServerHome home;
  const uint16_t port = test::free_tcp_port();
  // Adds a key the server does not know and a UTF-8 device name; the TOML check below shows the
  // key dropped and the name kept.
  home.write_config(port, "unknown_key = 1\n", "Caf\xc3\xa9 PC");
  ServerProcess server(home);

  const auto banner = serving_banner(server, port);
  ASSERT_EQ(banner.size(), 6u) << server.stderr_text();
  const std::string cert = test::read_file(home.config_dir() / "cert.der");
  // Hashed from the certificate on disk, so both the banner line and the certificate the TLS
  // client receives are compared with the file.
  const std::string fingerprint = sha256_hex(cert);
  EXPECT_EQ(banner[0], "lanternfig-server listo");
  EXPECT_EQ(banner[1], "  PC:      Caf\xc3\xa9 PC");
  // Accepts either a dotted IPv4 address or "?", followed by the chosen port.
  EXPECT_TRUE(std::regex_match(
      banner[2], std::regex("  IP:      (\\d+\\.\\d+\\.\\d+\\.\\d+|\\?)  puerto " + std::to_string(port))))
      << banner[2];
  // Only loopback in the private namespace: no default route, so no address.
  if (private_network_) {
    EXPECT_EQ(banner[2], "  IP:      ?  puerto " + std::to_string(port));
  }
  EXPECT_EQ(banner[3], "  Huella:  \xe2\x80\xa6" + short_fingerprint(fingerprint) +
                           "  (debe coincidir con la del m\xc3\xb3vil)");
  EXPECT_TRUE(std::regex_match(banner[4], std::regex("  PIN:     \\d{6}  \\(caduca en 5 min\\)")))
      << banner[4];
  EXPECT_EQ(banner[5], "  Config:  " + home.config_dir().string());

  // The configuration was normalised and is plain TOML to another reader.
  auto py = test::run_command({"python3", "-c",
                               "import sys, tomllib\n"
                               "c = tomllib.load(open(sys.argv[1], 'rb'))\n"
                               "print(sorted(c), c['port'], c['device_name'], c['paired_devices'])",
                               (home.config_dir() / "config.toml").string()});
  // Python prints the sorted keys, the port, the name and the paired list: eight keys with no
  // unknown_key, and an empty paired_devices.
  EXPECT_EQ(
      py.out,
      "['allow_files', 'allow_power', 'allow_screen', 'device_name', 'files_whole_disk', 'paired_devices', "
      "'port', 'server_id'] " +
          std::to_string(port) + " Café PC []\n");

  // openssl must parse the DER file, and the text it prints must show version 3 and an expiry in
  // the year 4096.
  auto x509 = test::run_command({"openssl", "x509", "-inform", "DER", "-in",
                                 (home.config_dir() / "cert.der").string(), "-noout", "-text"});
  EXPECT_EQ(x509.exit_code, 0) << x509.out;
  EXPECT_NE(x509.out.find("Version: 3 (0x2)"), std::string::npos);
  EXPECT_NE(x509.out.find("Not After : Jan  1 00:00:00 4096 GMT"), std::string::npos);
  EXPECT_EQ(test::read_file(home.config_dir() / "key.der").size(), 138u);

  // A phone sees the same certificate the fingerprint was made from.
  auto phone = test::TlsClient::connect(port);
  ASSERT_TRUE(phone) << phone.error().text;
  EXPECT_EQ(phone->server_fingerprint(), fingerprint);
  // A Ping with four payload bytes, sent before any Hello, must not get the connection closed
  // within 300 ms.
  ASSERT_TRUE(phone->write_frame(MessageKind::Ping, std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(phone->closed_by_peer(300ms));
}

// The first ServerProcess lives in an inner scope, so it is gone before the second one is created
// on the same home.
TEST_F(ServerE2E, SecondStartKeepsTheIdentity) {
  ServerHome home;
  const uint16_t port = test::free_tcp_port();
  home.write_config(port);
  std::string first_fp;
  {
    ServerProcess server(home);
    ASSERT_EQ(read_banner(server).size(), 6u) << server.stderr_text();
    first_fp = sha256_hex(test::read_file(home.config_dir() / "cert.der"));
  }
  ServerProcess again(home);
  const auto banner = read_banner(again);
  ASSERT_EQ(banner.size(), 6u) << again.stderr_text();
  // The certificate bytes are unchanged, and the second banner shows the same short fingerprint.
  EXPECT_EQ(sha256_hex(test::read_file(home.config_dir() / "cert.der")), first_fp);
  EXPECT_NE(banner[3].find(short_fingerprint(first_fp)), std::string::npos);
}

// Timing: the silent client is checked twice for 3 s (about 6 s) and must stay open, then gets up
// to 15 s to be closed, which brackets the 10 s limit.
TEST_F(ServerE2E, SilentPhoneIsClosedAfterTenSecondsWhileABusyOneStays) {
  ServerHome home;
  const uint16_t port = test::free_tcp_port();
  home.write_config(port);
  ServerProcess server(home);
  ASSERT_EQ(serving_banner(server, port).size(), 6u) << server.stderr_text();

  auto silent = test::TlsClient::connect(port);
  auto busy = test::TlsClient::connect(port);
  ASSERT_TRUE(silent && busy);
  // The busy one says Hello, as a phone does at once; a stranger that never does is cut
  // 10 s after its accept, however much else it sends.
  const Frame hi = test::hello(test::DeviceId{5}, "Busy");
  // Hello from device 5 named "Busy"; the Pings that follow keep this connection in use.
  ASSERT_TRUE(busy->write_frame(hi.kind, hi.payload));
  // Well inside the time-out nothing has happened to the silent one.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(busy->write_frame(MessageKind::Ping, std::vector<uint8_t>{0, 0, 0, 0}));
    // Each pass pings the busy client and then waits up to 3 s on the silent one.
    EXPECT_FALSE(silent->closed_by_peer(3s));
  }
  ASSERT_TRUE(busy->write_frame(MessageKind::Ping, std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_TRUE(silent->closed_by_peer(15s));
  // The close must be logged with the peer's loopback address and an os error 11 reason.
  auto line = server.wait_for_line("session closed");
  ASSERT_TRUE(line);
  EXPECT_TRUE(
      std::regex_match(*line, std::regex("\\[127\\.0\\.0\\.1:\\d+\\] session closed: .*\\(os error 11\\)")))
      << *line;
  // The busy phone, which sent something every few seconds, is still connected.
  ASSERT_TRUE(busy->write_frame(MessageKind::Ping, std::vector<uint8_t>{0, 0, 0, 0}));
  // The busy client is still open after the silent one was cut.
  EXPECT_FALSE(busy->closed_by_peer(500ms));
}

TEST_F(ServerE2E, GarbageAndBadFramesEndOnlyTheirConnection) {
  ServerHome home;
  const uint16_t port = test::free_tcp_port();
  home.write_config(port);
  ServerProcess server(home);
  ASSERT_EQ(serving_banner(server, port).size(), 6u) << server.stderr_text();

  // A plain TCP connection with no TLS, so the handshake fails on the junk text.
  const int plain = test::connect_tcp(port);
  ASSERT_GE(plain, 0);
  const char junk[] = "hello, this is not TLS\r\n\r\n";
  // sizeof junk - 1 leaves out the string's terminating zero.
  ASSERT_GT(::write(plain, junk, sizeof junk - 1), 0);
  auto line = server.wait_for_line("session closed");
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::regex_match(*line, std::regex("\\[127\\.0\\.0\\.1:\\d+\\] session closed: error:.*")))
      << *line;
  char buf[256];
  // A 5 s receive timeout keeps the drain loop from blocking; a timeout ends it with -1 and an
  // errno other than ECONNRESET, which fails the check below.
  const timeval tv{5, 0};
  setsockopt(plain, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ssize_t n;
  while ((n = ::read(plain, buf, sizeof buf)) > 0) {  // perhaps an alert, then the end
  }
  // Closed (the unread rest of our bytes may turn the close into a reset), not timed out.
  EXPECT_TRUE(n == 0 || errno == ECONNRESET) << n << " " << errno;
  ::close(plain);

  auto phone = test::TlsClient::connect(port);
  ASSERT_TRUE(phone);
  // Two length bytes the server rejects; the connection is closed and the log line ends in "frame
  // length".
  const uint8_t too_long[] = {0x01, 0x10};  // L = 4097
  ASSERT_TRUE(write_all(*phone, too_long));
  EXPECT_TRUE(phone->closed_by_peer(5s));
  line = server.wait_for_line("session closed");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("] session closed: frame length")) << *line;

  // The server still serves.
  auto next = test::TlsClient::connect(port);
  // After both bad connections, a new TLS connection still succeeds.
  ASSERT_TRUE(next) << next.error().text;
}

TEST_F(ServerE2E, SpanishLogLinesFollowTheLanguageFile) {
  ServerHome home;
  const uint16_t port = test::free_tcp_port();
  home.write_config(port);
  // The language file sits in the home root; LANTERNFIG_LANG is unset so that it cannot take the
  // place of the file.
  test::write_file(home.root() / "language", "Espa\xc3\xb1ol\n");
  test::ServerOptions options;
  options.unset = {"LANTERNFIG_LANG"};
  ServerProcess server(home, options);
  ASSERT_EQ(serving_banner(server, port).size(), 6u) << server.stderr_text();
  // Connecting and closing at once, without TLS, is enough to get a logged session close in
  // Spanish.
  const int plain = test::connect_tcp(port);
  ASSERT_GE(plain, 0);
  ::close(plain);
  auto line = server.wait_for_line("]");
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::regex_match(*line, std::regex("\\[127\\.0\\.0\\.1:\\d+\\] sesión cerrada: .+"))) << *line;
}

TEST_F(ServerE2E, BadConfigurationStopsStartUpAndIsLeftAlone) {
  ServerHome home;
  std::filesystem::create_directories(home.config_dir());
  test::write_file(home.config_dir() / "config.toml",
                   "server_id = \"s\"\nport = 70000\ndevice_name = \"d\"\n");
  const std::string before = test::read_file(home.config_dir() / "config.toml");
  ServerProcess server(home);
  EXPECT_EQ(server.wait_exit(), 1);
  // The run stops before the banner, leaves the file byte for byte as it was, and creates no
  // certificate.
  EXPECT_TRUE(server.stdout_bytes().empty()) << server.stdout_bytes();
  EXPECT_TRUE(server.stderr_text().starts_with("lanternfig-server: TOML parse error at line 2, column 8\n"))
      << server.stderr_text();
  EXPECT_TRUE(server.stderr_text().ends_with("invalid value: integer `70000`, expected u16\n"))
      << server.stderr_text();
  EXPECT_EQ(test::read_file(home.config_dir() / "config.toml"), before);
  EXPECT_FALSE(std::filesystem::exists(home.config_dir() / "cert.der"));
}

TEST_F(ServerE2E, MismatchedKeyStopsStartUpAndBothFilesStay) {
  ServerHome home, other;
  const uint16_t port = test::free_tcp_port();
  home.write_config(port);
  // Each home gets its own identity; copying the other key over this one leaves a certificate and
  // key that do not belong together.
  ASSERT_TRUE(load_tls_identity(home.config_dir()));
  ASSERT_TRUE(load_tls_identity(other.root()));
  std::filesystem::copy_file(other.root() / "key.der", home.config_dir() / "key.der",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string cert = test::read_file(home.config_dir() / "cert.der");
  const std::string key = test::read_file(home.config_dir() / "key.der");

  ServerProcess server(home);
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_TRUE(server.stderr_text().starts_with("lanternfig-server: error:")) << server.stderr_text();
  // Neither file is rewritten when the pair is rejected.
  EXPECT_EQ(test::read_file(home.config_dir() / "cert.der"), cert);
  EXPECT_EQ(test::read_file(home.config_dir() / "key.der"), key);
}

TEST_F(ServerE2E, TakenPortIsAnErrorExitInBothModes) {
  // Binding port 0 lets the kernel choose the port; holder keeps it taken for the whole test.
  auto holder = bind_listener(0);
  ASSERT_TRUE(holder);
  const uint16_t port = bound_port(holder->get());
  ServerHome home;
  home.write_config(port);

  ServerProcess headless(home);
  EXPECT_EQ(headless.wait_exit(), 1);
  // Headless still prints all six banner lines before the failed bind.
  EXPECT_EQ(read_banner(headless).size(), 6u);  // the banner comes before the bind
  EXPECT_EQ(headless.stderr_text(), "lanternfig-server: Address already in use (os error 98)\n");

  // Window mode meets the port at its probe; without a display no box can show.
  test::ServerOptions window;
  // With no arguments the run is in window mode; with both display variables unset, no box can
  // come up.
  window.args = {};
  window.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  ServerProcess second(home, window);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.stderr_text(), "lanternfig-server: Address already in use (os error 98)\n");
}

TEST_F(ServerE2E, WindowModeWithoutADisplayEndsThroughTheErrorExit) {
  ServerHome home;
  home.write_config(test::free_tcp_port());
  test::ServerOptions window;
  // With --tray and no display the run still prints the banner, then exits with 1.
  window.args = {"--tray"};
  window.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  ServerProcess server(home, window);
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_EQ(read_banner(server).size(), 6u);
  EXPECT_TRUE(server.stderr_text().starts_with("lanternfig-server: ")) << server.stderr_text();
  // Longer than the bare prefix plus newline, so an actual message follows "lanternfig-server: ".
  EXPECT_GT(server.stderr_text().size(), std::string("lanternfig-server: \n").size());
}

TEST_F(ServerE2E, UnwritableStandardOutputDoesNotStopTheServer) {
  // The banner goes nowhere, and the server still serves.
  ServerHome home;
  const uint16_t port = test::free_tcp_port();
  home.write_config(port);
  test::ServerOptions options;
  // Even with standard output closed, the listener comes up and the process is still running after
  // 200 ms.
  options.closed_stdout = true;
  ServerProcess server(home, options);
  EXPECT_TRUE(test::wait_for_listener(port)) << server.stderr_text();
  EXPECT_FALSE(server.wait_exit(200ms)) << server.stderr_text();
}

TEST_F(ServerE2E, SwitchesMustMatchExactly) {
  // "--Headless" and "--headless=1" are not the switch: the run is in window mode.
  ServerHome home;
  home.write_config(test::free_tcp_port());
  test::ServerOptions options;
  // None of these three matches the switch exactly; with no display, window mode exits with 1,
  // which a headless run would not.
  options.args = {"--Headless", "--headless=1", "-headless"};
  options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  ServerProcess server(home, options);
  EXPECT_EQ(server.wait_exit(), 1);  // window mode, which cannot start here
}

}  // namespace
}  // namespace lf
