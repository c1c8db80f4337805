// The tray's set-up and handlers against the recording facility: what the icon shows, which events
// bring the window back, and Quit.

#include "ui/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/recording_tray.h"
#include "support/language.h"
#include "ui/app.h"
#include "ui/app_icon.h"

namespace lf::ui {
namespace {

// Minimal toolkit for the tray code. It counts shows, hides, repaints and wakes, and hands out the
// facility it was given. A null facility is used below to exercise the no-facility path.
class TrayToolkit : public Toolkit {
 public:
  explicit TrayToolkit(TrayFacility* facility) : facility_(facility) {}
  uint64_t frames_completed() const override { return 1; }
  bool close_requested() const override { return false; }
  void cancel_close() override {}
  void set_visible(bool v) override { v ? ++shows : ++hides; }
  void request_repaint() override { ++repaints; }
  void request_repaint_after(std::chrono::nanoseconds) override {}
  std::unique_ptr<Texture> upload_texture(const char*, const QrImage&) override { return nullptr; }
  std::function<void()> repaint_notifier() override {
    return [] {};
  }
  const Fonts& fonts() const override { return fonts_; }
  TrayFacility* tray() override { return facility_; }
  std::function<void()> tray_waker() override {
    // The facility's thread calls this waker to get the GUI loop to dispatch; here it only counts
    // the calls.
    return [this] { ++wakes; };
  }

  // Atomic, because in the click test the waker runs on another thread.
  std::atomic<int> wakes{0};
  int shows = 0, hides = 0, repaints = 0;

 private:
  TrayFacility* facility_;
  Fonts fonts_;
};

class TrayTest : public ::testing::Test {
 protected:
  // Dispatches whatever is still queued and then drops the icon left in the slot, so no icon or
  // event carries over into the next test.
  void TearDown() override {
    dispatch_tray_events();
    take_tray_icon().reset();
  }
  RecordingTray facility;
  TrayToolkit kit{&facility};
};

TEST(TraySetUp, MenuIconAndTooltipInTheUiLanguage) {
  const struct {
    const char* lang;
    const char* show;
    const char* quit;
  } cases[] = {{"en", "Show Lanternfig", "Quit"}, {"es", "Mostrar Lanternfig", "Salir"}};
  for (const auto& c : cases) {
    test::expect_in_language(c.lang, [&] {
      RecordingTray facility;
      TrayToolkit kit(&facility);
      set_up_tray(kit, std::nullopt);
      // Each case builds its own facility, so exactly one create call is expected.
      if (facility.created.size() != 1) return std::string("create was not called once");
      const TrayIconOptions& options = facility.created[0];
      test::Misses m;
      m.check(options.tooltip, "Lanternfig");
      if (options.menu.size() != 2)
        return std::string("menu has ") + std::to_string(options.menu.size()) + " items";
      m.check(options.menu[0].id, kTrayShowId);
      m.check(options.menu[0].label, c.show);
      m.check(options.menu[1].id, kTrayQuitId);
      m.check(options.menu[1].label, c.quit);
      if (options.icon.width != 32 || options.icon.height != 32 || options.icon.rgba != render_app_icon(32))
        return std::string("the icon is not render_app_icon(32)");
      // The created icon must also be held in the slot that take_tray_icon hands over.
      if (!take_tray_icon()) return std::string("the icon is not in the slot");
      return m.text;
    });
  }
}

TEST_F(TrayTest, AnIconNoPanelTookIsReportedKeptAndStillHandled) {
  facility.outcome = RecordingTray::Outcome::NotInPanel;
  testing::internal::CaptureStderr();
  // NotInPanel still yields an icon. The notice is printed, but the icon and its handlers stay in
  // place.
  set_up_tray(kit, std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sin icono en la bandeja: no panel\n");
  // Kept: it shows itself once a panel appears, and a click from that panel still works.
  EXPECT_TRUE(facility.icon_alive());
  facility.emit(TrayMenuEvent{kTrayShowId});
  dispatch_tray_events();
  EXPECT_EQ(kit.shows, 1);

  // A later refusal from a panel is reported the same way.
  testing::internal::CaptureStderr();
  // The notice has a fixed prefix followed by the error's text, whether the failure comes during
  // set-up or later.
  facility.emit(TrayIconNotShown{IoError{ErrorKind::Other, "refused"}});
  dispatch_tray_events();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sin icono en la bandeja: refused\n");
}

TEST_F(TrayTest, NoIconOrNoFacilityIsReported) {
  facility.outcome = RecordingTray::Outcome::NoIcon;
  facility.error_text = "no session bus";
  testing::internal::CaptureStderr();
  set_up_tray(kit, std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sin icono en la bandeja: no session bus\n");
  EXPECT_FALSE(take_tray_icon());

  TrayToolkit bare(nullptr);
  testing::internal::CaptureStderr();
  set_up_tray(bare, std::nullopt);
  // rfind at position 0 checks only the prefix, because the error text for a missing facility is
  // not fixed by this test.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("sin icono en la bandeja: ", 0), 0u);
}

TEST_F(TrayTest, OnlyALeftClickReleasedShowsTheWindowAndOnlyOnTheGuiThreadsTurn) {
  set_up_tray(kit, std::nullopt);
  using K = TrayIconEventKind;
  using B = TrayMouseButton;
  using S = TrayButtonState;
  const struct {
    TrayIconEvent event;
    int shows;
  } cases[] = {
      {{K::Click, B::Left, S::Released}, 1},       {{K::Click, B::Left, S::Pressed}, 0},
      {{K::Click, B::Right, S::Released}, 0},      {{K::Click, B::Middle, S::Released}, 0},
      {{K::DoubleClick, B::Left, S::Released}, 0}, {{K::Enter, B::Left, S::Released}, 0},
      {{K::Move, B::Left, S::Released}, 0},        {{K::Leave, B::Left, S::Released}, 0},
  };
  for (const auto& c : cases) {
    // Counts are read per case because all eight cases share one toolkit.
    const int before = kit.shows, wakes = kit.wakes;
    // The facility calls from its own thread; nothing happens until the loop dispatches.
    std::thread([&] { facility.emit(c.event); }).join();
    // Joining the emitting thread first ensures its wake has happened. Every event wakes the loop
    // once, whatever its kind, but no show happens before dispatch.
    EXPECT_EQ(kit.wakes, wakes + 1);
    EXPECT_EQ(kit.shows, before);
    dispatch_tray_events();
    // Only Click with Left Released shows the window. The cast values identify the failing case.
    EXPECT_EQ(kit.shows - before, c.shows)
        << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button) << "/"
        << static_cast<int>(c.event.state);
  }
}

TEST_F(TrayTest, MenuShowShowsAndOtherIdsDoNothing) {
  set_up_tray(kit, std::nullopt);
  facility.emit(TrayMenuEvent{kTrayShowId});
  // Unknown and empty ids are ignored rather than taken as Quit, so the icon stays alive.
  facility.emit(TrayMenuEvent{"something else"});
  facility.emit(TrayMenuEvent{""});
  dispatch_tray_events();
  EXPECT_EQ(kit.shows, 1);
  EXPECT_EQ(kit.hides, 0);
  EXPECT_TRUE(facility.icon_alive());
}

TEST_F(TrayTest, QuitTakesTheIconOutOfThePanelThenExitsWithZero) {
  for (const auto outcome : {RecordingTray::Outcome::Shown, RecordingTray::Outcome::NoIcon}) {
    // EXPECT_EXIT runs the block in a child process, because Quit ends the process. With a shown
    // icon, on_drop's output proves the icon was dropped before the exit. With NoIcon there is
    // nothing to drop, and the empty pattern accepts any output.
    EXPECT_EXIT(
        {
          facility.outcome = outcome;
          facility.on_drop = [] { std::fputs("icon dropped\n", stderr); };
          set_up_tray(kit, std::nullopt);
          facility.emit(TrayMenuEvent{kTrayQuitId});
          dispatch_tray_events();
        },
        ::testing::ExitedWithCode(0), outcome == RecordingTray::Outcome::Shown ? "icon dropped" : "");
  }
}

}  // namespace
}  // namespace lf::ui
