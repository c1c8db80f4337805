/*
 * Tests SocketHangup against real sockets. On a live connection, end() wakes a read blocked on it
 * with end of stream and makes later sends fail. After detach(), end() leaves alone whatever
 * connection now holds the same descriptor number. The second test fills a TCP send queue the peer
 * never reads, then ends and closes, and expects the peer to see a reset before the whole queue
 * arrives.
 */
#include "net/socket_hangup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace lf {
namespace {

using namespace std::chrono_literals;

TEST(SocketHangup, WakesABlockedReadAndSparesTheNumberOnceDetached) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  SocketHangup hangup(sv[0]);
  // -2 is neither a byte count nor the -1 of a failed read, so a reader that never ran stays
  // distinguishable from the expected 0.
  ssize_t got = -2;
  std::thread reader([&] {
    char b;
    got = ::read(sv[0], &b, 1);
  });
  // Gives the reader time to block in read, so end() is checked against a read that is already
  // waiting.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(hangup.ended());
  hangup.end();
  reader.join();
  EXPECT_EQ(got, 0) << "the blocked read sees the end of the stream";
  EXPECT_TRUE(hangup.ended());
  EXPECT_EQ(::send(sv[0], "x", 1, MSG_NOSIGNAL), -1) << "and writes fail";
  ::close(sv[1]);

  // The owner detaches and closes; the number then belongs to another connection.
  hangup.detach();
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
  // dup2 makes the number sv[0] name a fresh connection, the reuse of a closed number that
  // detach() must guard against.
  ASSERT_EQ(::dup2(other[0], sv[0]), sv[0]);
  ::close(other[0]);
  hangup.end();
  ASSERT_EQ(::send(other[1], "y", 1, MSG_NOSIGNAL), 1);
  char b = 0;
  EXPECT_EQ(::read(sv[0], &b, 1), 1);
  EXPECT_EQ(b, 'y');
  EXPECT_EQ(::send(sv[0], "z", 1, MSG_NOSIGNAL), 1) << "the new connection is left alone";
  ::close(sv[0]);
  ::close(other[1]);
}

// A connection ended here resets when it closes: what the phone has not yet taken in (the
// rest of a download) is dropped, not sent after the end.
TEST(SocketHangup, TheCloseDropsWhatIsStillQueued) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int phone = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(phone, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(listener);

  // The phone reads nothing until the send queue is full.
  ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
  const std::vector<char> chunk(64 * 1024, 'd');
  size_t queued = 0;
  for (;;) {
    // Non-blocking sends of 64 KiB chunks stop at the first one that cannot be queued, and queued
    // counts only the bytes the kernel accepted.
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    queued += static_cast<size_t>(n);
  }
  // EAGAIN shows the loop ended because the queue was full, not because the connection failed.
  ASSERT_EQ(errno, EAGAIN);
  SocketHangup hangup(fd);
  hangup.end();
  hangup.detach();
  ::close(fd);

  size_t received = 0;
  int ended_with = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    pollfd p{phone, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "neither data nor an end";
    const ssize_t n = ::recv(phone, buf.data(), buf.size(), 0);
    if (n <= 0) {
      // A nonzero errno such as ECONNRESET means the close reset the connection, while 0 would be
      // an orderly end after all the data.
      ended_with = n == 0 ? 0 : errno;
      break;
    }
    received += static_cast<size_t>(n);
  }
  ::close(phone);
  EXPECT_EQ(ended_with, ECONNRESET);
  EXPECT_LT(received, queued);
}

}  // namespace
}  // namespace lf
