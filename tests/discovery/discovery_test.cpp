#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery_responder.h"
#include "protocol/discovery_reply.h"
#include "store/uuid.h"
#include "support/netns.h"

namespace lf {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

Bytes reply_for(const std::string& server_id, uint16_t port, const std::string& name) {
  return build_discovery_reply(server_id_bytes(server_id), port, name);
}

TEST(DiscoveryReply, LayoutByteForByte) {
  const Bytes reply = reply_for("00112233-4455-6677-8899-aabbccddeeff", 0x1234, "PC");
  const Bytes expected = {'R',  'P',  'D',  '1',  2,    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                          0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x34, 0x12, 1,    2,    'P',  'C'};
  EXPECT_EQ(reply, expected);
}

TEST(DiscoveryReply, NameCutAndServerIdFallback) {
  struct Case {
    std::string server_id;
    std::string name;
    size_t n;
  };
  const std::string two_byte = "\xC3\xA9";  // é
  const Case cases[] = {
      {"not a uuid", "PC", 2},
      {"00112233-4455-6677-8899-aabbccddeeff", std::string(300, 'a'), 255},
      // The 255th and 256th bytes form one character: it is left out whole.
      {"00112233-4455-6677-8899-aabbccddeeff", std::string(254, 'a') + two_byte, 254},
      {"00112233-4455-6677-8899-aabbccddeeff", std::string(253, 'a') + two_byte, 255},
      {"00112233-4455-6677-8899-aabbccddeeff", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const Bytes reply = reply_for(c.server_id, 47800, c.name);
    ASSERT_EQ(reply.size(), 25 + c.n);
    EXPECT_EQ(reply[24], c.n);
    EXPECT_EQ(std::string(reply.begin() + 25, reply.end()), c.name.substr(0, c.n));
    EXPECT_EQ(reply[21], 47800 & 0xFF);
    EXPECT_EQ(reply[22], 47800 >> 8);
    EXPECT_EQ(reply[23], 1);
  }
  const Bytes bad = reply_for("not a uuid", 47800, "PC");
  EXPECT_EQ(Bytes(bad.begin() + 5, bad.begin() + 21), Bytes(16, 0));
}

// A client socket on loopback with a short receive time-out.
class Client {
 public:
  explicit Client(suseconds_t timeout_us = 2'000'000) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval tv{timeout_us / 1'000'000, timeout_us % 1'000'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { close(fd_); }
  void send_to(uint16_t port, const Bytes& data) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }
  // Blocks up to the time-out.
  std::optional<Bytes> receive() const { return receive_flags(0); }
  // Whatever is already queued, without waiting.
  std::optional<Bytes> pending() const { return receive_flags(MSG_DONTWAIT); }

 private:
  std::optional<Bytes> receive_flags(int flags) const {
    Bytes buf(2048);
    const ssize_t n = recv(fd_, buf.data(), buf.size(), flags);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
  int fd_ = -1;
};

// Every datagram is answered or not; a request from a second client that is answered shows
// that the first client's datagram has been dealt with, so "no answer" needs no waiting.
void expect_answers(uint16_t port, const Bytes& reply) {
  struct Case {
    const char* what;
    Bytes request;
    bool answered;
  };
  Bytes long64 = bytes_of("RPD1\x01");
  long64.resize(64, 'x');
  Bytes long65 = long64;
  long65.push_back('x');
  const Case cases[] = {
      {"5-byte request", bytes_of("RPD1\x01"), true},
      {"64-byte request", long64, true},
      {"65-byte request", long65, false},
      {"another PC's reply", bytes_of("RPD1\x02"), false},
      {"4 bytes", bytes_of("RPD1"), false},
      {"wrong magic", bytes_of("RPD2\x01"), false},
      {"empty", Bytes{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client asker, witness;
    asker.send_to(port, c.request);
    witness.send_to(port, bytes_of("RPD1\x01"));
    ASSERT_EQ(witness.receive(), reply);
    if (c.answered) {
      EXPECT_EQ(asker.receive(), reply);
    } else {
      EXPECT_EQ(asker.pending(), std::nullopt);
    }
  }
}

TEST(DiscoveryResponder, AnswersOnlyValidRequests) {
  auto fd = bind_discovery_socket(0);
  ASSERT_TRUE(fd) << fd.error().text;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd->get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);
  const Bytes reply = reply_for("00112233-4455-6677-8899-aabbccddeeff", 47800, "Sala");
  std::thread([fd = fd->release(), reply] { answer_discovery_requests(fd, reply); }).detach();
  expect_answers(port, reply);
}

// The real responder on its fixed port, and the notice when another program holds the port;
// both inside a private network namespace.
TEST(DiscoveryResponder, FixedPortAndNoticeWhenTaken) {
  std::string failure;
  std::string notice;
  std::thread body([&] {
    failure = test::enter_private_netns();
    if (!failure.empty()) return;
    const Bytes reply = reply_for("00112233-4455-6677-8899-aabbccddeeff", 47800, "PC");
    std::thread(discovery_responder, reply).detach();
    // The detached responder binds on its own time; retry until it answers.
    Client probe(100'000);
    std::optional<Bytes> got;
    for (int i = 0; i < 50 && !got; ++i) {
      probe.send_to(kDiscoveryPort, bytes_of("RPD1\x01"));
      got = probe.receive();
    }
    if (got != reply) {
      failure = "no reply on the fixed port";
      return;
    }
    expect_answers(kDiscoveryPort, reply);

    // A second responder finds the port taken: it prints the notice and returns.
    testing::internal::CaptureStdout();
    discovery_responder(reply);
    notice = testing::internal::GetCapturedStdout();
  });
  body.join();
  if (failure.starts_with("unshare")) GTEST_SKIP() << "needs a private network namespace: " << failure;
  ASSERT_EQ(failure, "");
  EXPECT_EQ(notice,
            "Descubrimiento desactivado (UDP 47801): Address already in use (os error 98). Se puede conectar "
            "por IP.\n");
}

}  // namespace
}  // namespace lf
