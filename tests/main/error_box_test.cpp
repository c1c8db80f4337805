// The start-up error box of window mode, on a private Xvfb: it must really come up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/listener.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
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

// The box as the display shows it: its size, set from the measured text, and its pixels.
struct ShownBox {
  int width = 0;
  int height = 0;
  std::string pixels;
};

std::optional<ShownBox> wait_for_box(const XvfbDisplay& xvfb, const std::filesystem::path& dir) {
  const std::string list = (dir / "windows").string();
  const std::string image = (dir / "box.rgb").string();
  char id[32] = {};
  ShownBox box;
  for (auto waited = 0ms; box.width == 0; waited += 200ms) {
    if (waited >= 20s) return std::nullopt;
    std::this_thread::sleep_for(200ms);
    if (xvfb.run("xwininfo -root -tree 2>/dev/null | grep '\"Lanternfig\": ' > " + list) != 0) continue;
    // "     0x400003 \"Lanternfig\": ()  485x100+269+222  +269+222"
    if (std::sscanf(test::read_file(list).c_str(), " %31s \"Lanternfig\": () %dx%d", id, &box.width,
                    &box.height) != 3)
      box.width = 0;
  }
  // The box draws on exposure: read it until two reads agree on more than an empty window.
  std::string previous;
  for (auto waited = 0ms; waited < 5s; waited += 200ms) {
    std::this_thread::sleep_for(200ms);
    if (xvfb.run("import -window " + std::string(id) + " rgb:" + image + " 2>/dev/null") != 0) continue;
    box.pixels = test::read_file(image);
    const bool one_colour = box.pixels.find_first_not_of(box.pixels.substr(0, 1)) == std::string::npos;
    if (!one_colour && box.pixels == previous) return box;
    previous = box.pixels;
  }
  return std::nullopt;
}

// Without a UTF-8 locale in the environment the box must still show its whole text: the
// same box, drawn the same, as under a UTF-8 locale (the first case, taken as the reference).
TEST(ErrorBox, TheWholeTextWhateverTheLocale) {
  if (const std::string why = test::enter_private_netns(); !why.empty())
    std::fprintf(stderr, "note: no private network namespace: %s\n", why.c_str());
  {
    XvfbDisplay probe("1024x768x24");
    if (!probe.ok()) GTEST_SKIP() << "Xvfb could not start (scripts/setup installs it)";
    if (probe.run("command -v xwininfo >/dev/null && command -v import >/dev/null") != 0)
      GTEST_SKIP() << "xwininfo or import missing (scripts/setup)";
  }
  auto holder = bind_listener(0);
  ASSERT_TRUE(holder);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
  } cases[] = {
      {"LANG=C.UTF-8", {}, {}},
      {"no locale at all", {}, {"LANG"}},
      {"LC_ALL=C over a UTF-8 LANG", {{"LC_ALL", "C"}}, {}},
      {"LANG=POSIX", {{"LANG", "POSIX"}}, {}},
      {"a locale the system lacks", {{"LANG", "xx_XX.UTF-8"}}, {}},
  };
  std::optional<ShownBox> reference;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XvfbDisplay xvfb("1024x768x24");
    ASSERT_TRUE(xvfb.ok());
    test::ServerHome home;
    home.write_config(bound_port(holder->get()));
    test::ServerOptions window;
    window.args = {};
    window.env = c.env;
    window.env.emplace_back("DISPLAY", xvfb.name());
    window.unset = c.unset;
    test::ServerProcess server(home, window);
    test::TempDir dir;
    const auto box = wait_for_box(xvfb, dir.path());
    server.kill_now();
    ASSERT_TRUE(box) << "no box came up; standard error: " << server.stderr_text();
    if (!reference) {
      reference = box;
      continue;
    }
    EXPECT_EQ(box->width, reference->width);
    EXPECT_EQ(box->height, reference->height);
    EXPECT_TRUE(box->pixels == reference->pixels) << "the box is drawn otherwise than under LANG=C.UTF-8";
  }
}

}  // namespace
}  // namespace lf
