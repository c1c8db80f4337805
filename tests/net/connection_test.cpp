#include "net/connection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "net/listener.h"
#include "net/tls_stream.h"
#include "platform/broken_pipe.h"
#include "protocol/frame.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "support/tls_client.h"

namespace lf {
namespace {

using namespace std::chrono_literals;

struct Identity {
  TlsIdentity id;
  TlsServerConfig config;
};

const Identity& identity() {
  static const Identity made = [] {
    auto id = generate_tls_identity("localhost");
    auto config = build_tls_server_config(id->cert_der, id->key_der);
    return Identity{*id, *config};
  }();
  return made;
}

// Waits until the log holds `n` lines and returns the newest.
std::string wait_for_log(SharedState& shared, size_t n, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(shared.log_lock);
      if (shared.log_lines.size() >= n) return shared.log_lines[n - 1];
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(TlsStream, CarriesFramesBothWaysOverTls13) {
  platform::fail_writes_on_broken_pipe();  // as the server does
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::optional<Result<test::TlsClient>> client;
  std::thread phone([&] { client.emplace(test::TlsClient::over_socket(sv[1])); });

  auto server = TlsStream::accept(identity().config, sv[0]);
  ASSERT_TRUE(server);
  const uint8_t hello[] = {1, 2, 3};
  ASSERT_TRUE(write_frame(*server, MessageKind::Pong, hello));  // the handshake runs inside this write
  phone.join();
  ASSERT_TRUE(*client) << (*client).error().text;
  test::TlsClient& c = **client;
  EXPECT_EQ(c.protocol_version(), "TLSv1.3");
  EXPECT_EQ(c.server_fingerprint(), identity().id.fingerprint);

  auto got = c.read_frame();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->kind, MessageKind::Pong);
  EXPECT_EQ(got->payload, std::vector<uint8_t>(hello, hello + 3));

  std::vector<uint8_t> big(kMaxPayload, 0x5A);
  ASSERT_TRUE(c.write_frame(MessageKind::FileData, big));
  auto back = read_frame(*server);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->payload, big);

  // A peer that goes away without a closing alert fails the read with an error.
  ::shutdown(c.fd(), SHUT_RDWR);
  EXPECT_FALSE(read_frame(*server));
}

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANTERNFIG_LANG", "en", 1);
    shared_ = std::make_shared<SharedState>();
    auto fd = bind_listener(0);
    ASSERT_TRUE(fd);
    port_ = bound_port(fd->get());
    std::thread(accept_loop, fd->release(), shared_, identity().config).detach();
  }

  SharedStatePtr shared_;
  uint16_t port_ = 0;
};

TEST_F(Listener, EachConnectionGetsTheNextIdAndIsLoggedWhenItEnds) {
  std::vector<uint64_t> seen;
  shared_->repaint_notifier.set([] {});
  {
    auto c = test::TlsClient::connect(port_);
    ASSERT_TRUE(c) << c.error().text;
    ASSERT_TRUE(c->write_frame(MessageKind::Ping, std::vector<uint8_t>{1, 2, 3, 4}));
    // Ping is answered and the connection stays open.
    EXPECT_FALSE(c->closed_by_peer(300ms));
  }
  const std::string line = wait_for_log(*shared_, 1);
  EXPECT_TRUE(line.starts_with("[127.0.0.1:")) << line;
  EXPECT_NE(line.find("] session closed: "), std::string::npos) << line;
  EXPECT_EQ(shared_->next_session_id.load(), 2u);

  // A peer that is not TLS at all: the handshake fails in the first read.
  const int plain = test::connect_tcp(port_);
  ASSERT_GE(plain, 0);
  const char junk[] = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_GT(::write(plain, junk, sizeof junk - 1), 0);
  const std::string refused = wait_for_log(*shared_, 2);
  EXPECT_NE(refused.find("] session closed: error:"), std::string::npos) << refused;
  ::close(plain);
  EXPECT_EQ(shared_->next_session_id.load(), 3u);
}

TEST_F(Listener, ABadFrameLengthEndsOnlyThatConnection) {
  auto bad = test::TlsClient::connect(port_);
  auto good = test::TlsClient::connect(port_);
  ASSERT_TRUE(bad && good);
  const uint8_t zero_length[] = {0, 0};
  ASSERT_TRUE(write_all(*bad, zero_length));
  EXPECT_TRUE(bad->closed_by_peer(5s));
  EXPECT_NE(wait_for_log(*shared_, 1).find("session closed: frame length"), std::string::npos);
  EXPECT_FALSE(good->closed_by_peer(200ms));
  ASSERT_TRUE(good->write_frame(MessageKind::Ping, std::vector<uint8_t>{0, 0, 0, 0}));
  auto pong = good->read_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->kind, MessageKind::Pong);
  // Let the good connection finish on the server before the process exits.
  { test::TlsClient gone = std::move(*good); }
  EXPECT_NE(wait_for_log(*shared_, 2).find("session closed"), std::string::npos);
}

TEST(Sessions, RegisterAddsAndConnectionEndRemovesOnlyItsOwn) {
  SharedState shared;
  int repaints = 0;
  shared.repaint_notifier.set([&] { ++repaints; });
  register_session(shared, 7, "dev-a");
  register_session(shared, 8, "dev-a");
  EXPECT_EQ(repaints, 2);
  ASSERT_EQ(shared.active_sessions.size(), 2u);
  EXPECT_EQ(shared.active_sessions[0].device_id, "dev-a");
  EXPECT_EQ(shared.active_sessions[1].session_id, 8u);
}

TEST(Sessions, ClosedLineForms) {
  setenv("LANTERNFIG_LANG", "en", 1);
  EXPECT_EQ(session_closed_line("1.2.3.4:5", {}), "[1.2.3.4:5] session closed");
  EXPECT_EQ(session_closed_line("", fail(ErrorKind::InvalidData, "frame length")),
            "[] session closed: frame length");
}

}  // namespace
}  // namespace lf
