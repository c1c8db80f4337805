// The start-up error box of window mode, on a private Xvfb: it must really come up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/listener.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/xvfb_display.h"

namespace lf {
namespace {

using namespace std::chrono_literals;

TEST(ErrorBox, TakenPortShowsTheBoxInWindowMode) {
  if (const std::string why = test::enter_private_netns(); !why.empty())
    std::fprintf(stderr, "note: no private network namespace: %s\n", why.c_str());
  XvfbDisplay xvfb("1024x768x24");
  if (!xvfb.ok()) GTEST_SKIP() << "Xvfb could not start (scripts/setup installs it)";
  if (xvfb.run("command -v xwininfo >/dev/null") != 0) GTEST_SKIP() << "xwininfo missing (scripts/setup)";

  auto holder = bind_listener(0);
  ASSERT_TRUE(holder);
  test::ServerHome home;
  home.write_config(bound_port(holder->get()));
  test::ServerOptions window;
  window.args = {};
  window.env = {{"DISPLAY", xvfb.name()}};
  test::ServerProcess server(home, window);

  // The box is modal: the server waits in it, so it is still running when the window shows.
  bool shown = false;
  for (auto waited = 0ms; !shown && waited < 20s; waited += 200ms) {
    // SDL names the box in UTF-8 only, which xdotool's name search skips; xwininfo shows it.
    shown = xvfb.run("xwininfo -root -tree 2>/dev/null | grep -q '\"Lanternfig\": '") == 0;
    if (!shown) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(shown) << "no window titled Lanternfig; standard error: " << server.stderr_text();
  // Also reads standard error, written before the box.
  EXPECT_FALSE(server.wait_exit(300ms).has_value()) << "the server ended instead of showing the box";
  server.kill_now();
  EXPECT_EQ(server.stderr_text(), "lanternfig-server: Address already in use (os error 98)\n");
}

}  // namespace
}  // namespace lf
