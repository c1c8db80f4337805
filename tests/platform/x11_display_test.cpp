#include "platform/x11_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb_display.h"

// Last: X11's macros clash with names above.
#include <X11/Xlib.h>

namespace lf::x11 {
namespace {

TEST(PrimaryArea, PrimaryElseFirstActiveElseScreenCutToTheRoot) {
  const Monitor left{{0, 0, 1000, 1200}, false};
  const Monitor main{{1000, 0, 1920, 1080}, true};
  const Monitor empty_primary{{0, 0, 0, 1080}, true};
  const Monitor off_screen_primary{{5000, 0, 800, 600}, true};
  const Monitor overhanging{{-100, -50, 600, 400}, true};
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    int root_w, root_h;
    Rect want;
  } cases[] = {
      {"no monitors: the screen", {}, 2920, 1200, {0, 0, 2920, 1200}},
      {"the primary one, wherever listed", {left, main}, 2920, 1200, {1000, 0, 1920, 1080}},
      {"no primary: the first", {left, {main.area, false}}, 2920, 1200, {0, 0, 1000, 1200}},
      {"an empty primary does not count",
       {empty_primary, {main.area, false}},
       2920,
       1200,
       {1000, 0, 1920, 1080}},
      {"a primary off the root does not count", {off_screen_primary, left}, 2920, 1200, {0, 0, 1000, 1200}},
      {"cut to the root", {overhanging}, 2920, 1200, {0, 0, 500, 350}},
      {"cut at the far edge", {main}, 2000, 1000, {1000, 0, 1000, 1000}},
      {"nothing left: the screen", {off_screen_primary, empty_primary}, 1024, 768, {0, 0, 1024, 768}},
      {"no screen", {left}, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(primary_area(c.monitors, c.root_w, c.root_h), c.want) << c.what;
  }
}

class X11DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<XvfbDisplay>("2920x1200x24");
    if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb could not be started (scripts/setup installs it)";
  }
  std::unique_ptr<XvfbDisplay> xvfb_;
};

TEST_F(X11DisplayTest, ErrorWatchTrapsItsDisplaysErrors) {
  Display* dpy = open_display(xvfb_->name());
  ASSERT_NE(dpy, nullptr);
  const Window bogus = 0x7fffff;
  {
    ErrorWatch watch(dpy);
    XMapWindow(dpy, bogus);
    EXPECT_FALSE(watch.sync());
    EXPECT_EQ(watch.error(), BadWindow);
  }
  {
    ErrorWatch outer(dpy);
    EXPECT_TRUE(outer.sync());
    {
      ErrorWatch inner(dpy);
      XUnmapWindow(dpy, bogus);
      EXPECT_FALSE(inner.sync());
    }
    EXPECT_FALSE(outer.ok()) << "an inner watch's error counts for the outer one";
  }
  // Unwatched, an error of our own connection is dropped rather than ending the process.
  XMapWindow(dpy, bogus);
  XSync(dpy, False);
  ErrorWatch after(dpy);
  EXPECT_TRUE(after.sync());
  close_display(dpy);
}

TEST_F(X11DisplayTest, LayoutListsTheMonitorsInXCoordinates) {
  ASSERT_EQ(xvfb_->run("xrandr --setmonitor left 1000/260x1200/200+0+0 none"), 0);
  ASSERT_EQ(xvfb_->run("xrandr --setmonitor '*main' 1920/500x1080/280+1000+0 none"), 0);
  Display* dpy = open_display(xvfb_->name());
  ASSERT_NE(dpy, nullptr);
  ASSERT_TRUE(has_monitors(dpy));
  const auto layout = read_layout(dpy);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->root, (Rect{0, 0, 2920, 1200}));
  EXPECT_EQ(layout->primary, (Rect{1000, 0, 1920, 1080}));
  int primaries = 0;
  bool found_left = false;
  for (const Monitor& m : layout->monitors) {
    primaries += m.primary;
    found_left |= m.area == Rect{0, 0, 1000, 1200} && !m.primary;
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_TRUE(found_left);
  close_display(dpy);
}

// Closes a display on a thread of its own; false when that did not return in time (the thread is
// then left behind: it would wait for ever).
bool closes_in_time(Display* dpy) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([dpy, done] {
    close_display(dpy);
    done->set_value();
  }).detach();
  return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Several connections of the program breaking at once: each is marked lost, none ends the
// process, and a connection the program did not register gets the foreign rule. Letting a lost
// display go from a thread other than the one that met the error returns (Xlib keeps such a
// display locked for that thread), and the server's return is served by new connections.
TEST_F(X11DisplayTest, LostConnectionsAreMarkedLetGoAndTheForeignRuleRuns) {
  Display* a = open_display(xvfb_->name());
  Display* b = open_display(xvfb_->name());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(extensions(a).test);
  EXPECT_GE(extensions(a).randr_event, 0);
  Display* foreign = XOpenDisplay(xvfb_->name().c_str());
  ASSERT_NE(foreign, nullptr);
  // The toolkit would end the process here; the test only records it.
  XSetIOErrorExitHandler(
      foreign, [](Display*, void*) {}, nullptr);
  std::string foreign_lost;
  on_foreign_display_lost([&](const char* name) { foreign_lost = name; });
  EXPECT_TRUE(read_layout(a));

  xvfb_->kill();
  XSync(a, False);
  XSync(b, False);
  XSync(foreign, False);
  EXPECT_TRUE(display_lost(a));
  EXPECT_TRUE(display_lost(b));
  EXPECT_FALSE(read_layout(a));
  EXPECT_EQ(foreign_lost, xvfb_->name());
  on_foreign_display_lost({});
  EXPECT_TRUE(closes_in_time(a)) << "letting go of a lost display waited";
  EXPECT_TRUE(closes_in_time(b)) << "letting go of a lost display waited";
  XCloseDisplay(foreign);  // on the thread that met the error, Xlib lets it go

  ASSERT_TRUE(xvfb_->restart("2920x1200x24"));
  Display* again = open_display(xvfb_->name());
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(display_lost(again));
  EXPECT_TRUE(read_layout(again));
  close_display(again);
}

// Connections opened, queried and closed on several threads at once: the extension libraries'
// shared records stay whole (before, this crashed the process within a few hundred rounds).
TEST_F(X11DisplayTest, ThreadsOpeningAndClosingTogetherLeaveTheRecordsWhole) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Display* dpy = open_display(xvfb_->name());
        if (dpy == nullptr || !read_layout(dpy)) ++failures;
        close_display(dpy);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace lf::x11
