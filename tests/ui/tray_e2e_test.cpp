// The real binary's tray icon on a private session bus, with the test as the panel, and its window on
// a private Xvfb.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/command.h"
#include "support/phone_client.h"
#include "support/status_notifier.h"
#include "ui/app_icon.h"
#include "window_harness.h"

namespace lf::test {
namespace {

using namespace std::chrono_literals;

// Object path of the tray menu on the bus. Both menu_labels and menu_event address it.
constexpr const char* kMenuPath = "/MenuBar";

Config base_config() {
  Config c;
  c.server_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  c.device_name = "Test PC";
  return c;
}

class TrayE2eTest : public ::testing::Test {
 protected:
  // Skips rather than fails when the helper programs are missing. The panel client connects to the
  // private bus, so the bus must be running before it.
  void SetUp() override {
    if (!have_program("Xvfb") || !have_program("dbus-daemon"))
      GTEST_SKIP() << "Xvfb and dbus-daemon are needed (scripts/setup installs them)";
    x = std::make_unique<PrivateXvfb>();
    ASSERT_TRUE(x->ok()) << "private Xvfb did not start";
    bus = std::make_unique<PrivateSessionBus>();
    ASSERT_TRUE(bus->ok()) << "private dbus-daemon did not start";
    auto c = PanelClient::connect(bus->address());
    ASSERT_TRUE(c) << c.error().text;
    panel.emplace(std::move(*c));
  }

  // Launches the app on the private X server with the given arguments and language, with its
  // session bus set to the private one.
  void start(std::vector<std::string> args, const std::string& lang = "en") {
    server = std::make_unique<WindowServer>(
        *x, base_config(), std::move(args), lang,
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus->address()});
  }
  // Returns null on failure so callers can ASSERT on the pointer; EXPECT_TRUE has already recorded
  // the error text.
  std::unique_ptr<FakeWatcher> start_watcher() {
    auto w = FakeWatcher::start(bus->address());
    EXPECT_TRUE(w) << w.error().text;
    return w ? std::move(*w) : nullptr;
  }
  // Polls every 50 ms until the window's viewable state equals the wanted one. Returns false once
  // the limit has passed.
  bool wait_viewable(unsigned long window, bool viewable, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (server->viewable(window) != viewable) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // Like wait_viewable, but also gives up as soon as the process has died, since its error output
  // can then no longer change.
  bool wait_errors(const std::string& text, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (server->errors().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until || !server->alive()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // Only top-level menu items are read. A failed layout query is recorded and leaves the list
  // empty.
  std::vector<std::string> menu_labels(const std::string& name) {
    std::vector<std::string> labels;
    auto layout = panel->layout(name, kMenuPath);
    EXPECT_TRUE(layout) << layout.error().text;
    if (layout)
      for (const auto& child : layout->root.children) labels.push_back(child.label);
    return labels;
  }

  std::unique_ptr<PrivateXvfb> x;
  std::unique_ptr<PrivateSessionBus> bus;
  std::optional<PanelClient> panel;
  std::unique_ptr<WindowServer> server;
};

TEST_F(TrayE2eTest, TheIconBringsTheHiddenWindowBackAndItsMenuQuits) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  start({"--tray"});
  const auto name = watcher->wait_registration(20s);
  ASSERT_TRUE(name) << server->errors();
  // The registered name must carry the app's process id followed by a number.
  EXPECT_TRUE(std::regex_match(
      *name, std::regex("org\\.kde\\.StatusNotifierItem-" + std::to_string(server->pid()) + "-[0-9]+")))
      << *name;

  auto pixmaps = panel->icon_pixmap(*name);
  ASSERT_TRUE(pixmaps) << pixmaps.error().text;
  ASSERT_EQ(pixmaps->size(), 1u);
  EXPECT_EQ((*pixmaps)[0].width, 32);
  EXPECT_EQ((*pixmaps)[0].height, 32);
  // The panel receives ARGB32, so the app icon rendered at 32 pixels is converted the same way
  // before comparing.
  EXPECT_TRUE((*pixmaps)[0].argb == rgba_to_argb(render_app_icon(32))) << "the app icon at 32, as ARGB32";
  auto tip = panel->tool_tip(*name);
  ASSERT_TRUE(tip) << tip.error().text;
  EXPECT_EQ(tip->title, "Lanternfig");
  EXPECT_EQ(menu_labels(*name), (std::vector<std::string>{"Show Lanternfig", "Quit"}));

  const unsigned long window = server->find_window(20s);
  ASSERT_NE(window, 0u) << server->errors();
  ASSERT_TRUE(wait_viewable(window, false)) << "--tray hides the window";

  // Activate with coordinates is what the panel sends for a click on the icon.
  ASSERT_TRUE(panel->item_call(*name, "Activate", 10, 10));
  EXPECT_TRUE(wait_viewable(window, true)) << "a click on the icon shows the window";

  server->request_close(window);
  ASSERT_TRUE(wait_viewable(window, false));
  // Menu items are addressed by id: 1 is Show and 2 is Quit, the order menu_labels reported.
  ASSERT_TRUE(panel->menu_event(*name, kMenuPath, 1, "clicked"));
  EXPECT_TRUE(wait_viewable(window, true)) << "Show shows the window";

  // Quit ends the process at once; the reply may or may not make it out first.
  (void)panel->menu_event(*name, kMenuPath, 2, "clicked");
  EXPECT_EQ(server->wait_exit(10s), 0);
  EXPECT_TRUE(panel->wait_name_gone(*name, 5s)) << "the icon left the panel";
  // With a watcher present from the start, the no-tray notice must never have been written.
  EXPECT_EQ(server->errors().find("sin icono en la bandeja"), std::string::npos) << server->errors();
}

TEST_F(TrayE2eTest, TheMenuSpeaksSpanish) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  start({"--tray"}, "es");
  const auto name = watcher->wait_registration(20s);
  ASSERT_TRUE(name) << server->errors();
  EXPECT_EQ(menu_labels(*name), (std::vector<std::string>{"Mostrar Lanternfig", "Salir"}));
}

TEST_F(TrayE2eTest, APanelThatStartsLaterGetsTheIcon) {
  start({});
  // No watcher exists yet, so the app prints the notice and names the watcher it looked for. It
  // still shows its window, because --tray was not given.
  ASSERT_TRUE(wait_errors("sin icono en la bandeja: ")) << server->errors();
  EXPECT_NE(server->errors().find("StatusNotifierWatcher"), std::string::npos) << server->errors();
  const unsigned long window = server->find_window(20s);
  ASSERT_NE(window, 0u) << server->errors();
  ASSERT_TRUE(wait_viewable(window, true));

  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  // Registration must follow within 10 s of the watcher appearing, without restarting the app.
  const auto name = watcher->wait_registration(10s);
  ASSERT_TRUE(name) << server->errors();
  server->request_close(window);
  ASSERT_TRUE(wait_viewable(window, false));
  ASSERT_TRUE(panel->item_call(*name, "Activate", 0, 0));
  EXPECT_TRUE(wait_viewable(window, true));
}

TEST_F(TrayE2eTest, WithoutABusTheNoticeGoesOutAndPhonesAreStillServed) {
  // nowhere() gives a bus address with nothing behind it, so setting up the tray must fail.
  server =
      std::make_unique<WindowServer>(*x, base_config(), std::vector<std::string>{"--tray"}, "en",
                                     std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus->nowhere()});
  ASSERT_TRUE(wait_errors("sin icono en la bandeja: ")) << server->errors();
  auto phone = PhoneClient::connect_when_ready(server->port());
  ASSERT_TRUE(phone) << phone.error().text;
  auto reply = phone->request(ping(7));
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, pong(7));
  // Even with no tray, the phone port still answers a ping and the process stays alive.
  EXPECT_TRUE(server->alive());
}

}  // namespace
}  // namespace lf::test
