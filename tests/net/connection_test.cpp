#include "net/connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "net/hello_gate.h"
#include "net/listener.h"
#include "net/tls_stream.h"
#include "platform/broken_pipe.h"
#include "protocol/frame.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "support/netns.h"
#include "support/phone_client.h"
#include "support/phone_messages.h"
#include "support/temp_dir.h"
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

// Both ends of a TLS connection over a socket pair; the handshake runs inside the server's
// first write, a Pong {1, 2, 3} the client has not read yet.
struct TlsPair {
  Result<TlsStream> server;
  Result<test::TlsClient> client;
};

TlsPair tls_pair() {
  platform::fail_writes_on_broken_pipe();  // as the server does
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return {fail_errno(errno), fail_errno(errno)};
  std::optional<Result<test::TlsClient>> client;
  std::thread phone([&] { client.emplace(test::TlsClient::over_socket(sv[1])); });
  auto server = TlsStream::accept(identity().config, sv[0]);
  const uint8_t hello[] = {1, 2, 3};
  if (server) {
    if (auto written = write_frame(*server, MessageKind::Pong, hello); !written)
      server = std::unexpected(written.error());
  }
  phone.join();
  return {std::move(server), std::move(*client)};
}

TEST(TlsStream, CarriesFramesBothWaysOverTls13) {
  auto [server, client] = tls_pair();
  ASSERT_TRUE(server) << server.error().text;
  ASSERT_TRUE(client) << client.error().text;
  test::TlsClient& c = *client;
  EXPECT_EQ(c.protocol_version(), "TLSv1.3");
  EXPECT_EQ(c.server_fingerprint(), identity().id.fingerprint);

  auto got = c.read_frame();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->kind, MessageKind::Pong);
  EXPECT_EQ(got->payload, (std::vector<uint8_t>{1, 2, 3}));

  std::vector<uint8_t> big(kMaxPayload, 0x5A);
  ASSERT_TRUE(c.write_frame(MessageKind::FileData, big));
  auto back = read_frame(*server);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->payload, big);

  // A peer that goes away without a closing alert fails the read with an error.
  ::shutdown(c.fd(), SHUT_RDWR);
  EXPECT_FALSE(read_frame(*server));
}

// Ended from another thread: a blocked read wakes with the hang-up's error, and so does the
// flush of a writer that has nothing to write; the peer sees the end of the stream.
TEST(TlsStream, AHangupEndsReadsAndFlushes) {
  auto [server, client] = tls_pair();
  ASSERT_TRUE(server) << server.error().text;
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_TRUE(server->flush());

  std::string read_error;
  std::thread reader([&] {
    const auto frame = read_frame(*server);
    read_error = frame ? "a frame came" : frame.error().text;
  });
  std::this_thread::sleep_for(100ms);
  server->hangup()->end();
  reader.join();
  EXPECT_EQ(read_error, "disconnected by this PC");
  const auto flushed = server->flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().text, "disconnected by this PC");
  EXPECT_FALSE(write_frame(*server, MessageKind::Pong, std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_TRUE(client->closed_by_peer(1s));
}

// What the phone sent before the hang-up is not read after it: neither the rest of a TLS
// record already taken in nor a record still waiting in the socket.
TEST(TlsStream, AHangupLeavesWhatWasReceivedUnread) {
  auto [server, client] = tls_pair();
  ASSERT_TRUE(server) << server.error().text;
  ASSERT_TRUE(client) << client.error().text;
  const std::vector<uint8_t> echo{1, 2, 3, 4};
  test::Bytes two = test::encode_frame(MessageKind::Ping, echo);
  const test::Bytes second = test::encode_frame(MessageKind::Bye);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(write_all(*client, two));  // one record
  ASSERT_TRUE(client->write_frame(MessageKind::Ping, echo));
  const auto first = read_frame(*server);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->kind, MessageKind::Ping);
  std::this_thread::sleep_for(100ms);  // the second record reaches the server's socket

  server->hangup()->end();
  for (int i = 0; i < 2; ++i) {
    const auto next = read_frame(*server);
    ASSERT_FALSE(next) << "frame " << int{next->kind} << " was read after the hang-up";
    EXPECT_EQ(next.error().text, "disconnected by this PC");
  }
}

using Clock = std::chrono::steady_clock;

// Writes one byte of a never-ending ClientHello every `gap` until the socket fails.
std::thread trickle(int fd, std::chrono::milliseconds gap, std::atomic<bool>& stop) {
  return std::thread([fd, gap, &stop] {
    const uint8_t head[] = {0x16, 0x03, 0x01, 0x02, 0x00};
    for (size_t i = 0; !stop; ++i) {
      const uint8_t b = i < sizeof head ? head[i] : 0x01;
      if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(gap);
    }
  });
}

// True when the peer ended the connection within `wait` (end of stream or reset).
bool peer_closed(int fd, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
  }
}

TEST(HelloGate, CutsATricklingHandshakeAtItsDeadline) {
  platform::fail_writes_on_broken_pipe();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::atomic<bool> stop{false};
  std::thread phone = trickle(sv[1], 100ms, stop);
  auto server = TlsStream::accept(identity().config, sv[0]);
  ASSERT_TRUE(server);
  const auto start = Clock::now();
  HelloGate gate(*server, start + 800ms);
  const auto frame = read_frame(gate);
  const auto took = Clock::now() - start;
  stop = true;
  phone.join();
  ::close(sv[1]);
  ASSERT_FALSE(frame);
  EXPECT_NE(frame.error().text.find("(os error 11)"), std::string::npos) << frame.error().text;
  EXPECT_GE(took, 790ms);
  EXPECT_LT(took, 3s);  // a byte every 100 ms would hold a plain socket time-out open for ever
}

TEST(HelloGate, OnlyAWholeHelloLiftsTheDeadline) {
  platform::fail_writes_on_broken_pipe();
  const std::vector<uint8_t> echo{1, 2, 3, 4};
  for (const bool sends_hello : {true, false}) {
    SCOPED_TRACE(sends_hello ? "Hello, then quiet past the deadline" : "only Pings");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::atomic<bool> done{false};
    std::thread phone([&, fd = sv[1]] {
      auto c = test::TlsClient::over_socket(fd);
      if (!c) return;
      for (int i = 0; !done && i < 40; ++i) {
        if (i == 1 && sends_hello) {
          const Frame h = test::hello(test::DeviceId{}, "P");
          (void)c->write_frame(h.kind, h.payload);
          std::this_thread::sleep_for(900ms);
        }
        if (!c->write_frame(MessageKind::Ping, echo)) return;
        std::this_thread::sleep_for(150ms);
      }
      while (!done) std::this_thread::sleep_for(10ms);
    });
    auto server = TlsStream::accept(identity().config, sv[0]);
    ASSERT_TRUE(server);
    const auto start = Clock::now();
    HelloGate gate(*server, start + 600ms);
    std::vector<uint8_t> kinds;
    Result<Frame> f = read_frame(gate);
    for (; f && kinds.size() < 4; f = read_frame(gate)) kinds.push_back(f->kind);
    const auto took = Clock::now() - start;
    done = true;
    phone.join();
    if (sends_hello) {
      EXPECT_TRUE(f);
      EXPECT_EQ(kinds, (std::vector<uint8_t>{MessageKind::Ping, MessageKind::Hello, MessageKind::Ping,
                                             MessageKind::Ping}));
      EXPECT_TRUE(gate.hello_seen());
    } else {
      ASSERT_FALSE(f);
      EXPECT_NE(f.error().text.find("(os error 11)"), std::string::npos) << f.error().text;
      EXPECT_LT(took, 3s);
      EXPECT_FALSE(gate.hello_seen());
    }
  }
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

  // The test's connections are closed by now, but their threads may still be ending their sessions:
  // wait for them (each holds the state; the accept loop and the fixture hold the rest), so none is
  // still in TLS when the next test runs or the program's exit tears the library down.
  void TearDown() override {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (shared_ && shared_.use_count() > 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_LE(shared_.use_count(), 2) << "connection threads still running";
    std::this_thread::sleep_for(100ms);  // past the last reference, the thread still has to exit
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

TEST_F(Listener, ATricklingHandshakeIsCutTenSecondsAfterTheAccept) {
  const int fd = test::connect_tcp(port_);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread phone = trickle(fd, 2s, stop);
  const auto start = Clock::now();
  const bool closed = peer_closed(fd, 20s);
  const auto took = Clock::now() - start;
  stop = true;
  phone.join();
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 13s);
  EXPECT_NE(wait_for_log(*shared_, 1).find("session closed: Resource temporarily unavailable (os error 11)"),
            std::string::npos);
}

// Lines of the log that contain `part`, once at least `n` do (or the timeout passed).
size_t log_lines_with(SharedState& shared, const std::string& part, size_t n,
                      std::chrono::milliseconds timeout = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t found = 0;
    {
      std::lock_guard lock(shared.log_lock);
      for (const auto& line : shared.log_lines) found += line.find(part) != std::string::npos;
    }
    if (found >= n || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(10ms);
  }
}

// Strangers from a table of loopback source addresses in a private network namespace: at most
// 8 from one address and 64 in all; refusals are closed at once and logged; a phone that pairs
// gives its slot back to its address.
TEST(StrangerSlots, BoundInAllAndPerSourceAddress) {
  setenv("LANTERNFIG_LANG", "en", 1);
  const std::string failure = test::in_private_netns([] {
    test::TempDir dir;
    auto shared = std::make_shared<SharedState>();
    const std::array<uint8_t, 16> qr{7, 7, 7};
    {
      std::lock_guard lock(shared->state_lock);
      shared->state.config_dir = dir.path();
      shared->state.qr_secret = qr;
      shared->state.qr_created = MonoClock::now();
    }
    auto listener = bind_listener(0);
    ASSERT_TRUE(listener);
    const uint16_t port = bound_port(listener->get());
    std::thread(accept_loop, listener->release(), shared, identity().config).detach();
    const auto wait_in_use = [&](size_t n) {
      for (int i = 0; i < 500 && shared->strangers.in_use() != n; ++i) std::this_thread::sleep_for(10ms);
      return shared->strangers.in_use();
    };
    const auto current_qr = [&] {
      std::lock_guard lock(shared->state_lock);
      return shared->state.qr_secret;
    };

    const std::string per_address =
        "] closed at once: 8 connections from its address are not yet authenticated";
    const std::string in_all = "] closed at once: 64 connections are not yet authenticated";
    struct Step {
      const char* from;
      int open;     // connections opened one after another
      int refused;  // how many of the last ones are closed at once
      const std::string* why;
      size_t in_use;  // slots held afterwards
    };
    const Step steps[] = {
        {"127.0.0.2", 9, 1, &per_address, 8},  // the ninth from one address
        {"127.0.0.3", 8, 0, nullptr, 16},      // another address still fits
        {"127.0.0.4", 8, 0, nullptr, 24},     {"127.0.0.5", 8, 0, nullptr, 32},
        {"127.0.0.6", 8, 0, nullptr, 40},     {"127.0.0.7", 8, 0, nullptr, 48},
        {"127.0.0.8", 8, 0, nullptr, 56},     {"127.0.0.9", 7, 0, nullptr, 63},
        {"127.0.0.10", 2, 1, &in_all, 64},  // a new address finds the last slot, then none
        {"127.0.0.9", 1, 1, &in_all, 64},
    };
    std::map<std::string, std::vector<int>> held;
    std::map<const std::string*, size_t> refusals;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.from);
      for (int i = 0; i < step.open; ++i) {
        const int fd = test::connect_tcp(port, step.from);
        ASSERT_GE(fd, 0);
        if (i < step.open - step.refused) {
          held[step.from].push_back(fd);
          continue;
        }
        EXPECT_TRUE(peer_closed(fd, 2s));
        ::close(fd);
        const size_t n = ++refusals[step.why];
        std::string peer = "[";  // built by appends: g++ 12 warns wrongly on "[" + std::string
        peer.append(step.from).append(":");
        EXPECT_EQ(log_lines_with(*shared, peer, 1), 1u);
        EXPECT_EQ(log_lines_with(*shared, *step.why, n), n);
      }
      EXPECT_EQ(wait_in_use(step.in_use), step.in_use);
    }
    for (const auto& [from, fds] : held)
      for (int fd : fds) EXPECT_FALSE(peer_closed(fd, 1ms)) << from;

    // One stranger of a full address leaves; a phone from that address pairs in its place and
    // gives the slot back, so a stranger from there fits again.
    ::close(held["127.0.0.4"].back());
    held["127.0.0.4"].pop_back();
    ASSERT_EQ(wait_in_use(63), 63u);
    auto phone = test::PhoneClient::connect(port, 15s, "127.0.0.4");
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->pair_with_qr(test::DeviceId{1}, "A", current_qr()));
    EXPECT_EQ(wait_in_use(63), 63u);
    const int fits = test::connect_tcp(port, "127.0.0.4");
    EXPECT_FALSE(peer_closed(fits, 300ms));
    EXPECT_EQ(wait_in_use(64), 64u);
    const int refused = test::connect_tcp(port, "127.0.0.11");
    EXPECT_TRUE(peer_closed(refused, 2s));
    EXPECT_EQ(phone->request(test::ping(9)), test::pong(9));  // the paired phone goes on

    ::close(fits);
    ::close(refused);
    for (const auto& [from, fds] : held)
      for (int fd : fds) ::close(fd);
    { test::PhoneClient gone = std::move(*phone); }
    // The connection threads end their sessions before the namespace's test returns.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (shared.use_count() > 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_LE(shared.use_count(), 2) << "connection threads still running";
    std::this_thread::sleep_for(100ms);
  });
  if (!failure.empty()) GTEST_SKIP() << "needs a private network namespace: " << failure;
}

// What Forget does to a connected phone: its connection ends at once with the usual closing
// line and leaves the list; another phone goes on.
TEST_F(Listener, EndingASessionClosesOnlyItsConnection) {
  test::TempDir dir;
  const auto pair_phone = [&](uint8_t n) {
    const std::array<uint8_t, 16> qr{n};
    {
      std::lock_guard lock(shared_->state_lock);
      shared_->state.config_dir = dir.path();
      shared_->state.qr_secret = qr;
      shared_->state.qr_created = MonoClock::now();
    }
    auto phone = test::PhoneClient::connect(port_);
    EXPECT_TRUE(phone && phone->pair_with_qr(test::DeviceId{n}, "P", qr));
    return phone;
  };
  auto a = pair_phone(1);
  auto b = pair_phone(2);
  ASSERT_TRUE(a && b);
  const std::string a_id = test::device_id_text(test::DeviceId{1});
  {
    std::lock_guard lock(shared_->sessions_lock);
    ASSERT_EQ(shared_->active_sessions.size(), 2u);
    for (const ActiveSession& s : shared_->active_sessions)
      if (s.device_id == a_id) s.end_connection();
  }
  EXPECT_TRUE(a->closed_by_server(1s));
  std::string closed = "[";
  closed += a->local_address();
  closed += "] session closed: disconnected by this PC";
  bool logged = false;
  for (int i = 0; i < 500 && !logged; ++i) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(shared_->log_lock);
    logged = std::ranges::find(shared_->log_lines, closed) != shared_->log_lines.end();
  }
  EXPECT_TRUE(logged) << closed;
  {
    std::lock_guard lock(shared_->sessions_lock);
    ASSERT_EQ(shared_->active_sessions.size(), 1u);
    EXPECT_NE(shared_->active_sessions[0].device_id, a_id);
  }
  EXPECT_EQ(b->request(test::ping(5)), test::pong(5));
}

TEST(Sessions, RegisterAddsOnlyPairedDevices) {
  SharedState shared;
  shared.state.config.paired_devices.push_back({"dev-a", "A", std::string(64, 'a'), 1, std::nullopt});
  int repaints = 0;
  shared.repaint_notifier.set([&] { ++repaints; });
  int ended = 0;
  EXPECT_TRUE(register_session(shared, 7, "dev-a", {}));
  EXPECT_TRUE(register_session(shared, 8, "dev-a", [&] { ++ended; }));
  // Forgotten between its Auth and its registration: refused, so no Forget can miss it.
  EXPECT_FALSE(register_session(shared, 9, "dev-b", [&] { ++ended; }));
  EXPECT_EQ(repaints, 2);
  ASSERT_EQ(shared.active_sessions.size(), 2u);
  EXPECT_EQ(shared.active_sessions[0].device_id, "dev-a");
  EXPECT_EQ(shared.active_sessions[1].session_id, 8u);
  shared.active_sessions[1].end_connection();
  EXPECT_EQ(ended, 1);
}

TEST(Sessions, ClosedLineForms) {
  setenv("LANTERNFIG_LANG", "en", 1);
  EXPECT_EQ(session_closed_line("1.2.3.4:5", {}), "[1.2.3.4:5] session closed");
  EXPECT_EQ(session_closed_line("", fail(ErrorKind::InvalidData, "frame length")),
            "[] session closed: frame length");
}

}  // namespace
}  // namespace lf
