/*
 * Checks fail_writes_on_broken_pipe. Afterwards, a write to a pipe with no reader returns -1 with
 * EPIPE, and a program started with popen does not have SIGPIPE in its ignored mask.
 */
#include "platform/broken_pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace lf {
namespace {

TEST(BrokenPipe, WriteFailsAndStartedProgramsKeepTheDefault) {
  platform::fail_writes_on_broken_pipe();

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);

  // A started program must not inherit an ignored SIGPIPE (bit 13 of SigIgn).
  FILE* out = popen("grep '^SigIgn:' /proc/self/status", "r");
  ASSERT_NE(out, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  pclose(out);
  // substr(7) skips the "SigIgn:" label, and stoull reads the hex mask whose bit SIGPIPE-1 marks
  // the signal as ignored.
  const unsigned long long ignored = std::stoull(std::string(line).substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace
}  // namespace lf
