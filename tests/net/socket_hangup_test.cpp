#include "net/socket_hangup.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace lf {
namespace {

using namespace std::chrono_literals;

TEST(SocketHangup, WakesABlockedReadAndSparesTheNumberOnceDetached) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  SocketHangup hangup(sv[0]);
  ssize_t got = -2;
  std::thread reader([&] {
    char b;
    got = ::read(sv[0], &b, 1);
  });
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

}  // namespace
}  // namespace lf
