// The status icon on a private session bus, with the test as the panel.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <regex>

#include "platform/tray_icon.h"
#include "support/command.h"
#include "support/status_notifier.h"

namespace lf::test {
namespace {

using namespace std::chrono_literals;

// Object paths and interface names the panel queries; the item and menu tests expect each property
// under these exact pairs.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// 2 x 2 pixels with every byte different, so a wrong byte order shows.
TrayIconOptions small_icon() {
  TrayIconOptions options;
  options.app_id = "lanternfig-test";
  options.tooltip = "Lanternfig";
  options.icon =
      *make_tray_image({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160}, 2, 2);
  options.menu = {{"show", "Show Lanternfig"}, {"quit", "Quit"}};
  return options;
}

// Collects tray events from whatever thread the icon delivers them on; the mutex lets the test
// take a copy while events may still arrive.
class Events {
 public:
  TrayEventSink sink() {
    // The lambda captures this, so the Events object must outlive every icon given the sink.
    return [this](TrayEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    };
  }
  std::vector<TrayEvent> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<TrayEvent> events_;
};

// Each test gets its own dbus-daemon, a panel client connected to it and a tray facility bound to
// the same address, so nothing touches the user's session bus.
class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed (scripts/setup installs it)";
    bus = std::make_unique<PrivateSessionBus>();
    ASSERT_TRUE(bus->ok()) << "private dbus-daemon did not start";
    auto c = PanelClient::connect(bus->address());
    ASSERT_TRUE(c) << c.error().text;
    panel.emplace(std::move(*c));
    facility = status_notifier_tray(bus->address());
  }

  // Starts a fake watcher on the private bus; a null result has already been reported as a failure
  // by the EXPECT.
  std::unique_ptr<FakeWatcher> start_watcher() {
    auto w = FakeWatcher::start(bus->address());
    EXPECT_TRUE(w) << w.error().text;
    return w ? std::move(*w) : nullptr;
  }

  std::unique_ptr<PrivateSessionBus> bus;
  std::optional<PanelClient> panel;
  std::unique_ptr<TrayFacility> facility;
  Events events;
};

TEST_F(SniTrayTest, RegistersWithTheWatcherAndShowsItsPropertiesAndMenu) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  TrayIconStart start = facility->create(small_icon(), events.sink());
  ASSERT_TRUE(start.icon);
  EXPECT_FALSE(start.error) << start.error->text;
  // The watcher reports the bus name the item registered under; the regex requires the process id
  // followed by a positive counter.
  const auto name = watcher->wait_registration(5s);
  ASSERT_TRUE(name);
  EXPECT_TRUE(std::regex_match(
      *name, std::regex("org\\.kde\\.StatusNotifierItem-" + std::to_string(getpid()) + "-[1-9][0-9]*")))
      << *name;
  EXPECT_TRUE(panel->name_has_owner(*name));

  // Each row names a property the panel reads as text, with the D-Bus type code it must have ('s'
  // string, 'o' object path) and the expected value.
  const struct {
    const char* path;
    const char* interface;
    const char* property;
    char type;
    const char* want;
  } texts[] = {
      {kItemPath, kItem, "Category", 's', "ApplicationStatus"},
      {kItemPath, kItem, "Id", 's', "lanternfig-test"},
      {kItemPath, kItem, "Title", 's', ""},
      {kItemPath, kItem, "Status", 's', "Active"},
      {kItemPath, kItem, "IconName", 's', ""},
      {kItemPath, kItem, "Menu", 'o', kMenuPath},
      {kMenuPath, kMenu, "Status", 's', "normal"},
  };
  for (const auto& t : texts) {
    auto got = panel->text_property(*name, t.path, t.interface, t.property, t.type);
    ASSERT_TRUE(got) << t.property << ": " << got.error().text;
    EXPECT_EQ(*got, t.want) << t.property;
  }
  EXPECT_EQ(panel->bool_property(*name, kItemPath, kItem, "ItemIsMenu"), false);
  EXPECT_EQ(panel->uint_property(*name, kMenuPath, kMenu, "Version"), 3u);

  auto pixmaps = panel->icon_pixmap(*name);
  ASSERT_TRUE(pixmaps) << pixmaps.error().text;
  // One 2 x 2 pixmap. The first pixel's input bytes 10,20,30,40 come back as 40,10,20,30, so each
  // pixel's fourth input byte is moved to the front as alpha.
  ASSERT_EQ(pixmaps->size(), 1u);
  EXPECT_EQ((*pixmaps)[0].width, 2);
  EXPECT_EQ((*pixmaps)[0].height, 2);
  // ARGB32 in network byte order: alpha first.
  EXPECT_EQ((*pixmaps)[0].argb,
            (std::vector<uint8_t>{40, 10, 20, 30, 80, 50, 60, 70, 120, 90, 100, 110, 160, 130, 140, 150}));

  auto tip = panel->tool_tip(*name);
  ASSERT_TRUE(tip) << tip.error().text;
  EXPECT_EQ(tip->title, "Lanternfig");
  EXPECT_EQ(tip->icon_name, "");
  EXPECT_TRUE(tip->pixmaps.empty());
  EXPECT_EQ(tip->description, "");

  // The full layout has root id 0, with the menu entries numbered 1 and 2 in the order small_icon
  // lists them.
  auto layout = panel->layout(*name, kMenuPath);
  ASSERT_TRUE(layout) << layout.error().text;
  EXPECT_EQ(layout->root.id, 0);
  ASSERT_EQ(layout->root.children.size(), 2u);
  EXPECT_EQ(layout->root.children[0].id, 1);
  EXPECT_EQ(layout->root.children[0].label, "Show Lanternfig");
  EXPECT_EQ(layout->root.children[1].id, 2);
  EXPECT_EQ(layout->root.children[1].label, "Quit");
  // The extra arguments are the parent id and the recursion depth; item 2 as parent returns the
  // Quit entry itself.
  auto shallow = panel->layout(*name, kMenuPath, 0, 0);
  ASSERT_TRUE(shallow) << shallow.error().text;
  EXPECT_TRUE(shallow->root.children.empty()) << "depth 0 is the node alone";
  auto item = panel->layout(*name, kMenuPath, 2);
  ASSERT_TRUE(item) << item.error().text;
  EXPECT_EQ(item->root.label, "Quit");
  // An id that no entry has fails the call rather than giving an empty node.
  EXPECT_FALSE(panel->layout(*name, kMenuPath, 3)) << "no item 3";

  // Group queries return only the ids that exist, so 9 is dropped without an error.
  EXPECT_EQ(panel->group_labels(*name, kMenuPath, {2, 9}),
            (std::vector<std::pair<int32_t, std::string>>{{2, "Quit"}}));
  // Comparing with false checks both that the call succeeded and that the root answered false.
  EXPECT_EQ(panel->about_to_show(*name, kMenuPath, 0), false);
  EXPECT_FALSE(panel->about_to_show(*name, kMenuPath, 9));

  // Dropping the object takes its name, and so the icon, off the bus.
  start.icon.reset();
  EXPECT_TRUE(panel->wait_name_gone(*name, 5s));
}

TEST_F(SniTrayTest, PanelClicksBecomeEvents) {
  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  TrayIconStart start = facility->create(small_icon(), events.sink());
  ASSERT_TRUE(start.icon);
  const auto name = watcher->wait_registration(5s);
  ASSERT_TRUE(name);

  // Each call returns after the item handled it, so the events are in by then.
  ASSERT_TRUE(panel->item_call(*name, "Activate", 5, 6));
  // Secondary activation, context-menu requests and scrolling are accepted, but, as want below
  // shows, they produce no event.
  ASSERT_TRUE(panel->item_call(*name, "SecondaryActivate", 5, 6));
  ASSERT_TRUE(panel->item_call(*name, "ContextMenu", 5, 6));
  ASSERT_TRUE(panel->scroll(*name, 120, "vertical"));
  // The menu events 'opened' and 'hovered' also produce nothing; only 'clicked' on an entry
  // becomes a TrayMenuEvent carrying that entry's id string.
  ASSERT_TRUE(panel->menu_event(*name, kMenuPath, 0, "opened"));
  ASSERT_TRUE(panel->menu_event(*name, kMenuPath, 1, "hovered"));
  ASSERT_TRUE(panel->menu_event(*name, kMenuPath, 1, "clicked"));
  EXPECT_FALSE(panel->menu_event(*name, kMenuPath, 9, "clicked"));
  // A group click returns the ids it could not find (here 9) and still delivers the click for 2,
  // which becomes the quit event; a group with no known id fails outright.
  EXPECT_EQ(panel->click_group(*name, kMenuPath, {2, 9}), std::vector<int32_t>{9});
  EXPECT_FALSE(panel->click_group(*name, kMenuPath, {8, 9})) << "none of the ids exists";

  // Activate at (5, 6) is the only icon event: a left-button release at that position.
  const std::vector<TrayEvent> want = {
      TrayIconEvent{TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Released, 5, 6},
      TrayMenuEvent{"show"}, TrayMenuEvent{"quit"}};
  const auto got = events.all();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(std::get<TrayIconEvent>(got[0]), std::get<TrayIconEvent>(want[0]));
  EXPECT_EQ(std::get<TrayMenuEvent>(got[1]), std::get<TrayMenuEvent>(want[1]));
  EXPECT_EQ(std::get<TrayMenuEvent>(got[2]), std::get<TrayMenuEvent>(want[2]));
}

// Without a watcher, create still returns an icon along with an error naming
// StatusNotifierWatcher, and the icon registers as soon as a watcher appears.
TEST_F(SniTrayTest, WithoutAWatcherTheIconWaitsForOneAndRegistersAgainAfterARestart) {
  TrayIconStart start = facility->create(small_icon(), events.sink());
  ASSERT_TRUE(start.icon);
  ASSERT_TRUE(start.error);
  EXPECT_NE(start.error->text.find("StatusNotifierWatcher"), std::string::npos) << start.error->text;

  auto watcher = start_watcher();
  ASSERT_TRUE(watcher);
  const auto name = watcher->wait_registration(5s);
  ASSERT_TRUE(name) << "a panel that starts later gets the icon";
  EXPECT_TRUE(panel->name_has_owner(*name));

  // Replacing the watcher checks that the icon registers again under the same name instead of
  // making a new item.
  watcher.reset();
  watcher = start_watcher();
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->wait_registration(5s), name) << "a restarted panel gets it again";
  EXPECT_TRUE(events.all().empty());
}

// An empty address is reported by naming DBUS_SESSION_BUS_ADDRESS, and a path to a socket that
// does not exist by naming the session bus; neither yields an icon.
TEST(SniTrayNoBus, NoBusMeansNoIconAndTheReason) {
  TempDir dir;
  const struct {
    std::string address;
    const char* reason;
  } cases[] = {
      {"", "DBUS_SESSION_BUS_ADDRESS"},
      {"unix:path=" + (dir.path() / "no-bus").string(), "session bus"},
  };
  for (const auto& c : cases) {
    TrayIconStart start = status_notifier_tray(c.address)->create(small_icon(), nullptr);
    EXPECT_FALSE(start.icon) << c.address;
    ASSERT_TRUE(start.error) << c.address;
    EXPECT_NE(start.error->text.find(c.reason), std::string::npos) << start.error->text;
  }
}

// make_tray_image needs exactly width * height * 4 bytes: one byte short fails, and a 0 x 0 image
// fails even with its matching zero bytes.
TEST(TrayImage, PixelsMustFillTheSides) {
  EXPECT_TRUE(make_tray_image(std::vector<uint8_t>(32 * 32 * 4), 32, 32));
  EXPECT_FALSE(make_tray_image(std::vector<uint8_t>(32 * 32 * 4 - 1), 32, 32));
  EXPECT_FALSE(make_tray_image({}, 0, 0));
}

}  // namespace
}  // namespace lf::test
