/*
 * Tests screen capture against a private Xvfb display by painting known colours, capturing, and
 * checking the result's size, sampled pixels and cursor position. The fixture's start() launches
 * the server and points DISPLAY at it. capture_screen takes no display name, so it finds the
 * server only through DISPLAY, as the no-display test shows. Captured pixels are 4 bytes each, row
 * by row, with blue, green and red in bytes 0 to 2. Cursor positions come back scaled to 0..65535
 * over the captured area. The tests cover scaling, a primary monitor that is not at the desktop
 * origin, capture with and without MIT-SHM, a 16-bit screen, concurrent callers, shared-segment
 * permissions, and a server that disappears.
 */
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "screen/capture_rules.h"
#include "screen/screen_capture.h"
#include "support/screen_xvfb.h"
#include "support/xvfb_display.h"

namespace lf {
namespace {

using test::Painter;

// The pixel at (x, y) of a capture, as R, G, B.
std::array<int, 3> rgb_at(const ScreenCapture& c, uint32_t x, uint32_t y) {
  // Index is (y * width + x) * 4; for example (3, 2) in a 10-pixel-wide capture gives (2*10+3)*4 =
  // 92. size_t{y} widens the product before multiplying. Bytes 2, 1, 0 are returned so the result
  // reads as R, G, B.
  const uint8_t* p = &c.pixels[(size_t{y} * c.width + x) * 4];
  return {p[2], p[1], p[0]};
}

void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& where) {
  // Each channel is checked on its own, and a failure names the place and the channel index.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << where << " channel " << i;
}

// Four quadrants: red, green, blue, white.
void paint_quadrants(Painter& p, int x0, int y0, unsigned w, unsigned h) {
  // The first half gets w / 2 and the second gets w - w / 2, so odd sizes still cover every pixel;
  // for example, w = 5 splits into 2 and 3.
  p.fill(x0, y0, w / 2, h / 2, 255, 0, 0);
  p.fill(x0 + static_cast<int>(w / 2), y0, w - w / 2, h / 2, 0, 255, 0);
  p.fill(x0, y0 + static_cast<int>(h / 2), w / 2, h - h / 2, 0, 0, 255);
  p.fill(x0 + static_cast<int>(w / 2), y0 + static_cast<int>(h / 2), w - w / 2, h - h / 2, 255, 255, 255);
}

void expect_quadrants(const ScreenCapture& c, int tolerance) {
  // Samples the centre of each quadrant, well away from the colour borders where scaling mixes
  // neighbours; for example, a 1280x720 capture is probed at (320,180), (960,180), (320,540) and
  // (960,540).
  const uint32_t qx = c.width / 4, qy = c.height / 4;
  expect_near(rgb_at(c, qx, qy), {255, 0, 0}, tolerance, "top left");
  expect_near(rgb_at(c, 3 * qx, qy), {0, 255, 0}, tolerance, "top right");
  expect_near(rgb_at(c, qx, 3 * qy), {0, 0, 255}, tolerance, "bottom left");
  expect_near(rgb_at(c, 3 * qx, 3 * qy), {255, 255, 255}, tolerance, "bottom right");
}

class X11Capture : public ::testing::Test {
 protected:
  // Defaults to 1920x1080 at depth 24; `extra` carries additional Xvfb arguments. setenv
  // overwrites any inherited DISPLAY, so every later capture in the test goes to this server.
  void start(const std::string& screen = "1920x1080x24", std::vector<std::string> extra = {}) {
    xvfb_ = std::make_unique<XvfbDisplay>(screen, std::move(extra));
    if (!xvfb_->running()) GTEST_SKIP() << "Xvfb could not be started (scripts/setup installs it)";
    setenv("DISPLAY", xvfb_->name().c_str(), 1);
  }
  void run(const std::string& command) {
    // DISPLAY is given on the command line as well, and the tool's output is discarded; a nonzero
    // exit fails the test and names the command.
    const std::string line = "DISPLAY=" + xvfb_->name() + " " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  std::unique_ptr<XvfbDisplay> xvfb_;
};

// 1920x1080 fits a 1280x720 box at exactly two thirds, so the result fills the box. The pointer at
// (960, 270) gives cursor_x = 960 * 65535 / 1919 = 32784 after truncation; the divisor is width -
// 1, so the last column maps to 65535.
TEST_F(X11Capture, KnownPictureScaledToTheBox) {
  start();
  Painter p(xvfb_->name());
  ASSERT_TRUE(p.ok());
  paint_quadrants(p, 0, 0, 1920, 1080);
  p.move_pointer(960, 270);
  auto shot = capture_screen(1280, 720);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1280u);
  EXPECT_EQ(shot->height, 720u);
  EXPECT_EQ(shot->pixels.size(), size_t{1280} * 720 * 4);
  expect_quadrants(*shot, 0);
  // The boundary column 640 averages source columns 960 (green) and 959 (red) in equal parts.
  EXPECT_NEAR(rgb_at(*shot, 639, 100)[0], 255, 1);
  EXPECT_EQ(shot->cursor_x, 32784);
  EXPECT_EQ(shot->cursor_y, 270 * 65535 / 1079);

  // Full size: the pixels exactly as painted; a second call reuses the pooled capture.
  p.move_pointer(1919, 1079);
  // A box larger than the screen gives the native size with no enlargement, so the pixels on both
  // sides of the red/green edge come back exactly.
  auto full = capture_screen(4000, 4000);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width, 1920u);
  EXPECT_EQ(full->height, 1080u);
  expect_near(rgb_at(*full, 959, 539), {255, 0, 0}, 0, "last red");
  expect_near(rgb_at(*full, 960, 539), {0, 255, 0}, 0, "first green");
  // The pointer on the last pixel (1919, 1079) maps to the full 65535 on both axes.
  EXPECT_EQ(full->cursor_x, 65535);
  EXPECT_EQ(full->cursor_y, 65535);

  // Even a 1x1 box yields a capture.
  auto tiny = capture_screen(1, 1);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 1u);
  EXPECT_EQ(tiny->height, 1u);
}

TEST_F(X11Capture, PrimaryMonitorIsTheDesktopOrigin) {
  // A 1000-pixel monitor left of a 1920 x 1080 primary monitor.
  start("2920x1200x24");
  // xrandr --setmonitor takes width/mm x height/mm +x+y; the leading '*' in the next name makes
  // that monitor the primary one.
  run("xrandr --setmonitor left 1000/260x1200/200+0+0 none");
  run("xrandr --setmonitor '*main' 1920/500x1080/280+1000+0 none");
  Painter p(xvfb_->name());
  ASSERT_TRUE(p.ok());
  // The left monitor is painted black, so any of its pixels leaking into the capture would break
  // the quadrant checks.
  p.fill(0, 0, 1000, 1200, 0, 0, 0);
  paint_quadrants(p, 1000, 0, 1920, 1080);
  p.move_pointer(500, 1150);  // on the left monitor, below the primary one's height
  auto shot = capture_screen(960, 540);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 960u);
  EXPECT_EQ(shot->height, 540u);
  expect_quadrants(*shot, 0);
  // Coordinates are relative to the primary monitor and clamped. x = 500 lies left of its origin
  // at 1000, giving 0; y = 1150 lies below its height of 1080, giving 65535.
  EXPECT_EQ(shot->cursor_x, 0);
  EXPECT_EQ(shot->cursor_y, 65535);
  // 1960 - 1000 = 960 on the primary monitor, which again gives 960 * 65535 / 1919 = 32784.
  p.move_pointer(1000 + 960, 0);
  shot = capture_screen(960, 540);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->cursor_x, 32784);
  EXPECT_EQ(shot->cursor_y, 0);
}

TEST_F(X11Capture, SharedMemoryWhereOfferedElseXGetImage) {
  // Each pass starts its own Xvfb. Passing "-extension MIT-SHM" turns the extension off, and
  // read_shared_memory() must then report false.
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "no MIT-SHM");
    start("800x600x24", shm ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
    {
      Painter p(xvfb_->name());
      ASSERT_TRUE(p.ok());
      paint_quadrants(p, 0, 0, 800, 600);
      for (int round = 0; round < 2; ++round) {  // the second read reuses the pooled capture
        StillCapturePtr source = open_still_capture();
        ASSERT_TRUE(source);
        // capture_screen_from reads through an explicitly opened source, whose
        // read_shared_memory() then reports which path was taken.
        auto shot = capture_screen_from(*source, 400, 300);
        ASSERT_TRUE(shot);
        EXPECT_EQ(source->read_shared_memory(), shm);
        EXPECT_EQ(shot->width, 400u);
        expect_quadrants(*shot, 0);
      }
    }
    // Stopping the server here lets the next pass's start() make a new one with different options.
    xvfb_.reset();
  }
}

TEST_F(X11Capture, SixteenBitScreenIsConverted) {
  // With tolerance 0, pure 0 and 255 channels must survive the 16-bit conversion unchanged.
  start("640x480x16");
  Painter p(xvfb_->name());
  ASSERT_TRUE(p.ok());
  paint_quadrants(p, 0, 0, 640, 480);
  auto shot = capture_screen(320, 240);
  ASSERT_TRUE(shot);
  expect_quadrants(*shot, 0);
}

TEST_F(X11Capture, SeveralThreadsAtOnce) {
  start("1280x720x24");
  {
    // The Painter is closed before the threads start, so only capture calls run concurrently.
    Painter p(xvfb_->name());
    ASSERT_TRUE(p.ok());
    paint_quadrants(p, 0, 0, 1280, 720);
  }
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // Four threads ask for widths 320, 480, 640 and 800, five times each; 4 * 5 = 20 captures must
  // all have the requested width and red at the quarter point.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto shot = capture_screen(static_cast<uint16_t>(320 + 160 * t), 720);
        if (shot && shot->width == 320u + 160 * t &&
            rgb_at(*shot, shot->width / 4, shot->height / 4)[0] == 255) {
          ++good;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 20);
}

// Our segments: the shared-memory ids whose creator is this process.
std::vector<int> own_segments() {
  // Each data line of /proc/sysvipc/shm starts with key, shmid, perms, size and cpid, the
  // creator's process id.
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  // Skips the header line.
  std::getline(in, line);
  std::vector<int> ids;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    fields >> key >> id >> perms >> size >> cpid;
    if (cpid == getpid()) ids.push_back(static_cast<int>(id));
  }
  return ids;
}

// One full-size capture must leave at least one System V segment made by this process, so this
// test depends on the MIT-SHM path being used.
TEST_F(X11Capture, SharedSegmentIsPrivateAndAlreadyRemoved) {
  start("800x600x24");
  ASSERT_TRUE(capture_screen(800, 600));
  const auto ids = own_segments();
  ASSERT_FALSE(ids.empty());
  for (int id : ids) {
    shmid_ds info{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    // Only the owner may read or write the segment.
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    // SHM_DEST means the segment is marked for removal and is freed once its last attachment goes
    // away.
    EXPECT_NE(info.shm_perm.mode & SHM_DEST, 0u) << "segment " << id << " would outlive the process";
  }
}

TEST_F(X11Capture, ScreenThatGoesAwayGivesNoneThenComesBack) {
  start("800x600x24");
  ASSERT_TRUE(capture_screen(400, 300));
  xvfb_->stop();
  // Both calls after the server stops must fail; the second shows a failed call leaves no state
  // that makes the next one succeed or hang.
  EXPECT_FALSE(capture_screen(400, 300));
  EXPECT_FALSE(capture_screen(400, 300));
  // The server comes back at a different size, so the 640-pixel-wide result shows the capture
  // follows the new screen rather than the old 800x600 one.
  ASSERT_TRUE(xvfb_->restart("640x480x24"));
  Painter p(xvfb_->name());
  ASSERT_TRUE(p.ok());
  paint_quadrants(p, 0, 0, 640, 480);
  auto shot = capture_screen(4000, 4000);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 640u);
  expect_quadrants(*shot, 0);
}

// Uses no fixture: first no DISPLAY at all, then a display number where no server listens; both
// must give no capture.
TEST(X11CaptureNoDisplay, NoDisplayGivesNone) {
  unsetenv("DISPLAY");
  EXPECT_FALSE(capture_screen(160, 120));
  setenv("DISPLAY", ":65000", 1);  // nobody there
  EXPECT_FALSE(capture_screen(160, 120));
}

}  // namespace
}  // namespace lf
