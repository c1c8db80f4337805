/*
 * Checks the process-wide slot that publishes which monitor is being streamed: it starts empty,
 * keeps the last rectangle stored, and empties when given nullopt. A writer thread stores
 * rectangles and empties in turn while this thread reads, and no read may return a mix of two
 * stored rectangles.
 */
#include "stream/streamed_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lf {
namespace {

TEST(StreamedMonitor, EmptyUntilSetAndEmptiedAgain) {
  EXPECT_EQ(streamed_monitor(), std::nullopt);
  const MonitorRect right{1920, 0, 2560, 1440};
  set_streamed_monitor(right);
  EXPECT_EQ(streamed_monitor(), right);
  const MonitorRect left_above{-1280, -200, 1280, 1024};
  set_streamed_monitor(left_above);
  EXPECT_EQ(streamed_monitor(), left_above);
  set_streamed_monitor(std::nullopt);
  EXPECT_EQ(streamed_monitor(), std::nullopt);
}

// Readers on other threads always see one whole rectangle that some writer stored.
TEST(StreamedMonitor, ReadersNeverSeeAMixedRectangle) {
  const MonitorRect a{0, 0, 1920, 1080};
  const MonitorRect b{-3840, -100, 3840, 2160};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i)
      set_streamed_monitor(i % 3 == 0 ? std::nullopt : std::optional(i % 2 ? a : b));
    stop = true;
  });
  bool mixed = false;
  while (!stop) {
    const auto got = streamed_monitor();
    if (got && *got != a && *got != b) mixed = true;
  }
  writer.join();
  EXPECT_FALSE(mixed);
  // Leaves the slot empty for the tests that run after this one.
  set_streamed_monitor(std::nullopt);
}

}  // namespace
}  // namespace lf
