// The responder of the real server on UDP 47801, inside a private network namespace.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "discovery/discovery_responder.h"
#include "support/netns.h"
#include "support/phone_client.h"
#include "support/server_process.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Runs `body` on a thread of its own inside a new network namespace; the server processes and
// sockets it makes live there too. Skips when namespaces are not available.
void in_private_netns(const std::function<void()>& body) {
  // Only the inner thread writes `failure`, and the join below comes before any read of it. An
  // empty string means the namespace was entered and `body` ran.
  std::string failure;
  // A fresh thread is used because the namespace change stays with the thread that makes it, so
  // the test's own thread keeps its network.
  std::thread t([&] {
    failure = test::enter_private_netns();
    if (failure.empty()) body();
  });
  t.join();
  // The test is skipped only when the namespace could not be entered. Assertion failures raised
  // inside `body` still count as failures.
  if (!failure.empty()) GTEST_SKIP() << "needs a private network namespace: " << failure;
}

// Sends one datagram to the discovery port on loopback and returns the first datagram that comes
// back. It returns nullopt when nothing arrives within `wait`.
std::optional<Bytes> ask(const Bytes& request, std::chrono::milliseconds wait = 200ms) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The default of 200 ms gives tv_sec 0 and tv_usec 200000.
  timeval tv{0, static_cast<suseconds_t>(wait.count() * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDiscoveryPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  Bytes buf(1024);
  const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
  close(fd);
  // A receive time-out also ends up here, so a server that stays silent reads as nullopt.
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// The magic "RPD1" followed by the type byte 1 is a request. Replies carry 2 in that place.
const Bytes kRequest = {'R', 'P', 'D', '1', 1};

TEST(DiscoveryBinary, AnswersWithTheReplyBuiltAtStartUp) {
  in_private_netns([] {
    test::ServerHome home;
    // The name is 300 bytes long, so the reply must cut it to 255. The id is not a UUID, so the
    // reply must fall back to 16 zero bytes.
    home.write_config(47809, "", std::string(300, 'n'), "not-a-uuid");
    test::ServerProcess server(home);
    // Printing the PIN does not mean the UDP socket is bound yet, hence the retries below. With 50
    // tries of 200 ms each, this waits up to 10 s.
    ASSERT_TRUE(server.wait_for_line("PIN:"));
    std::optional<Bytes> reply;
    for (int i = 0; i < 50 && !reply; ++i) reply = ask(kRequest);
    ASSERT_TRUE(reply);
    Bytes expected = {'R', 'P', 'D', '1', 2};
    expected.resize(21, 0);  // the server id is no UUID: 16 zero bytes
    // The port 47809 is 0xBAC1, sent low byte first as 0xC1, 0xBA. Then come the byte 1 and the
    // name length 255, then 255 'n's, for 280 bytes in all.
    expected.insert(expected.end(), {47809 & 0xFF, 47809 >> 8, 1, 255});
    expected.resize(expected.size() + 255, 'n');
    EXPECT_EQ(*reply, expected);

    // long65 is the 5-byte request padded with 'x' to 65 bytes, and long64 is the same minus its
    // last byte. Only 64 bytes or fewer get an answer.
    Bytes long65(65, 'x');
    std::copy(kRequest.begin(), kRequest.end(), long65.begin());
    Bytes long64(long65.begin(), long65.end() - 1);
    EXPECT_EQ(ask(long64), expected);
    EXPECT_EQ(ask(long65), std::nullopt);
    // A datagram shaped like a reply is ignored.
    EXPECT_EQ(ask({'R', 'P', 'D', '1', 2}), std::nullopt);
    // Ignored datagrams do not stop the responder.
    EXPECT_EQ(ask(kRequest), expected);  // still answering
  });
}

TEST(DiscoveryBinary, PortTakenPrintsTheNoticeAndTcpStillWorks) {
  in_private_netns([] {
    // Binding the discovery port on any address first makes the server's own bind fail with
    // "address in use".
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kDiscoveryPort);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    test::ServerHome home;
    const uint16_t port = test::free_tcp_port();
    home.write_config(port);
    test::ServerProcess server(home);
    // The notice names UDP 47801 and the OS error, and the server goes on starting.
    EXPECT_EQ(server.wait_for_line("Descubrimiento"),
              "Descubrimiento desactivado (UDP 47801): Address already in use (os error 98). Se puede "
              "conectar por IP.");
    auto phone = test::PhoneClient::connect_when_ready(port);
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->request(test::ping(3)), test::pong(3));
    // `holder` stays open until this point, so the port is held for the whole server run.
    close(holder);
  });
}

}  // namespace
}  // namespace lf
