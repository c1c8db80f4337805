// Desktop duplication on a private Xvfb: monitors in desktop coordinates, pictures only when
// something changed, and a lost duplication when the monitors or the display go away.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/monitor_duplication.h"
#include "support/screen_xvfb.h"
#include "support/xvfb_display.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shared-memory segments this process holds attached.
size_t attached_segments() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);
  size_t n = 0;
  const std::string pid = std::to_string(getpid());
  while (std::getline(in, line)) {
    if (line.find(" " + pid + " ") != std::string::npos) ++n;
  }
  return n;
}

class X11DuplicationTest : public ::testing::Test {
 protected:
  void start(const std::string& screen, std::vector<std::string> extra = {}) {
    xvfb_ = std::make_unique<XvfbDisplay>(screen, std::move(extra));
    if (!xvfb_->running()) GTEST_SKIP() << "Xvfb could not be started (scripts/setup installs it)";
    setenv("DISPLAY", xvfb_->name().c_str(), 1);
  }
  int xrandr(const std::string& args) {
    return std::system(("DISPLAY=" + xvfb_->name() + " xrandr " + args + " >/dev/null 2>&1").c_str());
  }
  // Acquires until a picture comes or `wait` passes.
  static HResult<std::optional<ScreenImage>> next(Duplication& d, std::chrono::milliseconds wait = 2s) {
    const auto until = Clock::now() + wait;
    for (;;) {
      auto r = d.acquire_frame(10);
      if (!r || *r || Clock::now() > until) return r;
    }
  }
  void TearDown() override {
    xvfb_.reset();
    unsetenv("DISPLAY");
  }
  std::unique_ptr<XvfbDisplay> xvfb_;
};

TEST_F(X11DuplicationTest, MonitorsInDesktopCoordinatesAndPicturesOnlyWhenChanged) {
  start("2920x1200x24");
  ASSERT_EQ(xrandr("--setmonitor left 1000/260x1200/200+0+0 screen"), 0);
  ASSERT_EQ(xrandr("--setmonitor '*main' 1920/500x1080/280+1000+0 none"), 0);
  DuplicationBackend& backend = desktop_duplication();
  auto monitors = backend.list_monitors();
  ASSERT_TRUE(monitors);
  // In the server's order (it lists the primary first); the stream sorts them.
  EXPECT_EQ(*monitors, (std::vector<DesktopArea>{{0, 0, 1920, 1080}, {-1000, 0, 1000, 1200}}));

  test::Painter p(xvfb_->name());
  ASSERT_TRUE(p.ok());
  p.fill(0, 0, 1000, 1200, 0, 0, 255);
  p.fill(1000, 0, 1920, 1080, 255, 0, 0);
  const size_t segments_before = attached_segments();
  {
    auto dup = backend.duplicate({-1000, 0, 1000, 1200});
    ASSERT_TRUE(dup);
    // The first call gives the current picture.
    auto first = (*dup)->acquire_frame(1);
    ASSERT_TRUE(first && *first);
    const ScreenImage& shown = **first;
    ASSERT_EQ(shown.width, 1000u);
    ASSERT_EQ(shown.height, 1200u);
    ASSERT_GE(shown.stride, 1000u * 4);
    const uint8_t* corner = shown.pixels + size_t{1199} * shown.stride + 999 * 4;
    EXPECT_EQ(corner[0], 255);  // blue
    EXPECT_EQ(corner[2], 0);
    // Nothing changed: no picture, and no longer than the time-out.
    const auto t0 = Clock::now();
    auto none = (*dup)->acquire_frame(50);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_GE(Clock::now() - t0, 45ms);
    EXPECT_LT(Clock::now() - t0, 500ms);
    // A change on the other monitor is not ours.
    p.fill(1500, 100, 50, 50, 0, 255, 0);
    EXPECT_FALSE(*next(**dup, 300ms));
    // A change on ours is.
    p.fill(10, 1100, 20, 20, 0, 255, 0);
    auto changed = next(**dup);
    ASSERT_TRUE(changed && *changed);
    const uint8_t* px = (*changed)->pixels + size_t{1105} * (*changed)->stride + 15 * 4;
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[0], 0);
    EXPECT_GT(attached_segments(), segments_before);
  }
  EXPECT_EQ(attached_segments(), segments_before);
}

TEST_F(X11DuplicationTest, ChangedMonitorsOrALostDisplayEndTheDuplication) {
  start("1920x1080x24");
  ASSERT_EQ(xrandr("--setmonitor '*left' 960/254x1080/286+0+0 screen"), 0);
  ASSERT_EQ(xrandr("--setmonitor right 960/254x1080/286+960+0 none"), 0);
  DuplicationBackend& backend = desktop_duplication();
  {
    auto dup = backend.duplicate({0, 0, 960, 1080});
    ASSERT_TRUE(dup);
    ASSERT_TRUE((*dup)->acquire_frame(1));
    // Xvfb announces no monitor change: the duplication notices within about half a second.
    ASSERT_EQ(xrandr("--delmonitor right"), 0);
    const auto t0 = Clock::now();
    HResult<std::optional<ScreenImage>> r;
    while ((r = (*dup)->acquire_frame(10)) && Clock::now() - t0 < 3s) {
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, hr::kDxgiAccessLost);
    EXPECT_LT(Clock::now() - t0, 1s);
  }
  // A monitor that is no longer there cannot be duplicated.
  EXPECT_FALSE(backend.duplicate({960, 0, 960, 1080}));
  {
    auto dup = backend.duplicate({0, 0, 960, 1080});
    ASSERT_TRUE(dup);
    ASSERT_TRUE((*dup)->acquire_frame(1));
    xvfb_->stop();
    const auto t0 = Clock::now();
    HResult<std::optional<ScreenImage>> r;
    while ((r = (*dup)->acquire_frame(10)) && Clock::now() - t0 < 3s) {
    }
    ASSERT_FALSE(r);
    // Told apart from a changed screen: this one does not come back.
    EXPECT_EQ(r.error().code, hr::kDisplayLost);
  }
  EXPECT_FALSE(backend.list_monitors());
}

}  // namespace
}  // namespace lf
