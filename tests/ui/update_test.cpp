// The per-frame update driven headless: a real Dear ImGui context with the real fonts, and a
// recording toolkit in place of SDL and OpenGL.

#include <gtest/gtest.h>
#include <imgui.h>

#include "store/secrets.h"
#include "support/language.h"
#include "support/temp_dir.h"
#include "ui/app.h"

namespace lf::ui {
namespace {

using namespace std::chrono_literals;

// A texture whose handle is its own address, so each upload gets a distinct non-null id.
class FakeTexture : public Texture {
 public:
  void* id() const override { return const_cast<FakeTexture*>(this); }
};

// Records each toolkit call as a counter. The fixture advances frames after each frame, and close
// acts as a pending window-close request until cancel_close clears it.
class RecordingToolkit : public Toolkit {
 public:
  uint64_t frames = 0;
  bool close = false;
  int cancels = 0, hides = 0, shows = 0, immediate = 0, delayed = 0, uploads = 0;
  std::chrono::nanoseconds last_delay{0};
  int last_side = 0;
  Fonts f;

  uint64_t frames_completed() const override { return frames; }
  bool close_requested() const override { return close; }
  void cancel_close() override {
    ++cancels;
    close = false;
  }
  void set_visible(bool v) override { ++(v ? shows : hides); }
  void request_repaint() override { ++immediate; }
  void request_repaint_after(std::chrono::nanoseconds d) override {
    ++delayed;
    last_delay = d;
  }
  // Only the QR image is expected here. Its side is kept so the test can compare it with a fresh
  // encoding.
  std::unique_ptr<Texture> upload_texture(const char* name, const QrImage& image) override {
    EXPECT_STREQ(name, "qr");
    ++uploads;
    last_side = image.side;
    return std::make_unique<FakeTexture>();
  }
  std::function<void()> repaint_notifier() override {
    return [] {};
  }
  const Fonts& fonts() const override { return f; }
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the UI language to English so the logged texts checked below match.
    setenv("LANTERNFIG_LANG", "en", 1);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With no ini file, ImGui writes no window settings to disk.
    io.IniFilename = nullptr;
    auto fonts = load_fonts(*io.Fonts);
    ASSERT_TRUE(fonts) << fonts.error().text;
    kit.f = *fonts;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The font atlas must be built before NewFrame, and NewFrame also needs a display size and a
    // positive delta time.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(440, 720);
    io.DeltaTime = 1.0f / 60.0f;

    shared = std::make_shared<SharedState>();
    // A 64-character fingerprint, which the QR test later finds in the URL.
    shared->fingerprint = std::string(60, 'a') + "b0c1";
    shared->port = 47800;
    shared->state.config_dir = dir.path();
    shared->state.config.server_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    shared->state.config.device_name = "desk";
    shared->state.pin = "123456";
    // Both creation times are now, so neither the PIN nor the QR secret has expired when a test
    // starts.
    shared->state.pin_created = MonoClock::now();
    shared->state.qr_created = MonoClock::now();
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // Runs one frame the way the real loop does. frames is bumped only afterwards, so during the
  // first update frames_completed still reports 0.
  void frame(DesktopApp& app) {
    ImGui::NewFrame();
    update(app, kit);
    ImGui::Render();
    ++kit.frames;
  }

  test::TempDir dir;
  RecordingToolkit kit;
  SharedStatePtr shared;
};

TEST_F(UpdateTest, CreateAppInstallsNotifierAndStartsEmpty) {
  int calls = 0;
  struct CountingKit : RecordingToolkit {
    int* calls;
    std::function<void()> repaint_notifier() override {
      // The notifier counts its calls through the pointer, so a notify() on the shared state can
      // be checked from outside.
      return [c = calls] { ++*c; };
    }
  } counting;
  counting.calls = &calls;
  counting.f = kit.f;
  DesktopApp app = create_app(shared, true, counting, std::nullopt);
  EXPECT_TRUE(app.start_hidden);
  EXPECT_FALSE(app.qr_texture);
  EXPECT_TRUE(app.qr_url.empty());
  EXPECT_FALSE(app.pending_forget);
  shared->repaint_notifier.notify();
  EXPECT_EQ(calls, 1);
  // A second app keeps the first notifier.
  DesktopApp again = create_app(shared, false, kit, std::nullopt);
  // The second create_app must not replace the first notifier; if it did, the kit's no-op notifier
  // would leave calls at 1.
  shared->repaint_notifier.notify();
  EXPECT_EQ(calls, 2);
}

TEST_F(UpdateTest, StartHiddenDrawsFirstFrameThenHidesOnce) {
  DesktopApp app = create_app(shared, true, kit, std::nullopt);
  // The first frame is drawn visibly and asks once for an immediate repaint so a second frame
  // follows. Only that second frame hides the window, and it hides only once.
  frame(app);
  EXPECT_EQ(kit.immediate, 1);
  EXPECT_EQ(kit.hides, 0);
  EXPECT_TRUE(app.start_hidden);
  frame(app);
  EXPECT_EQ(kit.hides, 1);
  EXPECT_FALSE(app.start_hidden);
  frame(app);
  EXPECT_EQ(kit.hides, 1);
  EXPECT_EQ(kit.immediate, 1);
}

TEST_F(UpdateTest, CloseRequestHidesAndEveryFrameAsksForARepaintInOneSecond) {
  DesktopApp app = create_app(shared, false, kit, std::nullopt);
  frame(app);
  EXPECT_EQ(kit.hides, 0);
  kit.close = true;
  // A close request is cancelled and turned into a hide, so the app keeps running. Two frames make
  // two delayed repaints of 1 s each.
  frame(app);
  EXPECT_EQ(kit.cancels, 1);
  EXPECT_EQ(kit.hides, 1);
  EXPECT_EQ(kit.delayed, 2);
  EXPECT_EQ(kit.last_delay, 1s);
}

TEST_F(UpdateTest, QrIsEncodedAgainOnlyWhenTheUrlChanges) {
  DesktopApp app = create_app(shared, false, kit, std::nullopt);
  frame(app);
  // Two frames with the same URL upload the QR only once.
  frame(app);
  EXPECT_EQ(kit.uploads, 1);
  ASSERT_TRUE(app.qr_texture);
  const std::string first = app.qr_url;
  EXPECT_EQ(first.rfind("lanternfig://pair?h=", 0), 0u);
  EXPECT_NE(first.find("&p=47800&id=0f8fad5b-d9cb-469f-a165-70867728950e&fp=" + shared->fingerprint + "&s="),
            std::string::npos);
  // Compares the uploaded side with a fresh encoding of the same URL.
  EXPECT_EQ(kit.last_side, qr_image(first)->side);

  // An expired secret is renewed by the window's own drawing, and the code follows.
  shared->state.qr_created = MonoClock::now() - 301s;
  // 301 s is past the 300 s lifetime, so drawing this frame renews the secret, and the changed URL
  // is encoded again.
  frame(app);
  EXPECT_EQ(kit.uploads, 2);
  const std::string second = app.qr_url;
  EXPECT_NE(second, first);
  // The secret is 16 bytes, so its lowercase hex fills the URL's last 32 characters.
  EXPECT_EQ(second.substr(second.size() - 32), hex_lower(shared->state.qr_secret));
}

TEST_F(UpdateTest, RefusedUrlLeavesNoImageAndIsTriedAgain) {
  shared->state.config.server_id = std::string(3000, 'x');  // far beyond what a QR code holds
  DesktopApp app = create_app(shared, false, kit, std::nullopt);
  frame(app);
  EXPECT_EQ(kit.uploads, 0);
  EXPECT_FALSE(app.qr_texture);
  // The URL is kept even though no image was made. Once it changes, the next frame tries again and
  // uploads.
  EXPECT_NE(app.qr_url.find(std::string(3000, 'x')), std::string::npos);
  shared->state.config.server_id = "short";
  frame(app);
  EXPECT_EQ(kit.uploads, 1);
  EXPECT_TRUE(app.qr_texture);
}

TEST_F(UpdateTest, SnapshotRenewsAnOldPinAndCopiesTheLists) {
  // A 301 s old PIN must be renewed by take_snapshot, with a full 300 s ahead of it.
  shared->state.pin_created = MonoClock::now() - 301s;
  shared->state.config.paired_devices.push_back({"d1", "Phone", std::string(64, '0'), 1, 2});
  shared->state.config.allow_screen = false;
  shared->active_sessions.push_back({"d1", MonoClock::now(), 7, {}});
  shared->log_lines = {"old", "new"};
  const FrameSnapshot snap = take_snapshot(*shared);
  EXPECT_NE(snap.pin, "123456");
  EXPECT_EQ(snap.pin.size(), 6u);
  EXPECT_GT(snap.pin_time_left, 299s);
  EXPECT_LE(snap.pin_time_left, 300s);
  ASSERT_EQ(snap.paired_devices.size(), 1u);
  EXPECT_EQ(snap.paired_devices[0].name, "Phone");
  EXPECT_FALSE(snap.allow_screen);
  // allow_power was never touched, so it keeps its default of true.
  EXPECT_TRUE(snap.allow_power);
  ASSERT_EQ(snap.active_sessions.size(), 1u);
  EXPECT_EQ(snap.active_sessions[0].session_id, 7u);
  EXPECT_EQ(snap.log_lines, (std::vector<std::string>{"old", "new"}));
}

TEST(PinTimeLeft, ClampsAtBothEnds) {
  const auto t0 = MonoClock::now();
  EXPECT_EQ(pin_time_left(t0, t0), 300s);
  // 299.4 s of the 300 s have passed, leaving 600 ms.
  EXPECT_EQ(pin_time_left(t0, t0 + 299400ms), 600ms);
  EXPECT_EQ(pin_time_left(t0, t0 + 400s), 0s);
  EXPECT_EQ(pin_time_left(t0 + 5s, t0), 300s);  // a creation time ahead counts as no time elapsed
}

TEST_F(UpdateTest, ForgetRemovesEveryEntryOfTheIdSavesAndLogs) {
  auto& list = shared->state.config.paired_devices;
  list.push_back({"a", "One", std::string(64, '0'), 1, std::nullopt});
  list.push_back({"b", "Two", std::string(64, '1'), 1, std::nullopt});
  list.push_back({"a", "One again", std::string(64, '2'), 1, std::nullopt});
  // Two connections of "a" (one without a socket), one of "b": only those of "a" are ended.
  std::vector<uint64_t> ended;
  const auto end_of = [&](uint64_t id) { return [&ended, id] { ended.push_back(id); }; };
  shared->active_sessions.push_back({"a", MonoClock::now(), 1, end_of(1)});
  shared->active_sessions.push_back({"b", MonoClock::now(), 2, end_of(2)});
  shared->active_sessions.push_back({"a", MonoClock::now(), 3, {}});
  shared->active_sessions.push_back({"a", MonoClock::now(), 4, end_of(4)});
  // Both entries with id a go, and the sessions of a that have an end callback are ended. The one
  // without a callback is skipped, and b is untouched.
  forget_phone(*shared, "a", "One");
  EXPECT_EQ(ended, (std::vector<uint64_t>{1, 4}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].device_id, "b");
  ASSERT_FALSE(shared->log_lines.empty());
  EXPECT_EQ(shared->log_lines.back(), "Forgot “One”");
  // The saved config must still list b and no longer list a.
  const std::string toml = test::read_file(dir.path() / "config.toml");
  EXPECT_NE(toml.find("\"b\""), std::string::npos);
  EXPECT_EQ(toml.find("\"a\""), std::string::npos);
}

TEST_F(UpdateTest, FailedSavesKeepTheChangesInMemory) {
  test::write_file(dir.path() / "not-a-folder", "x");
  // A regular file sits where a folder is needed, so every attempt to create the config folder
  // fails with Not a directory.
  shared->state.config_dir = dir.path() / "not-a-folder" / "lanternfig";  // every save fails
  shared->state.config.paired_devices.push_back({"a", "One", std::string(64, '0'), 1, std::nullopt});
  forget_phone(*shared, "a", "One");
  EXPECT_TRUE(shared->state.config.paired_devices.empty());
  ASSERT_GE(shared->log_lines.size(), 2u);
  EXPECT_EQ(shared->log_lines.back(), "Forgot “One”");
  const std::string failed = "Could not save the settings: Not a directory (os error 20)";
  // The failed save is logged just before the Forgot line.
  EXPECT_EQ(shared->log_lines[shared->log_lines.size() - 2], failed);
  store_permission(*shared, &Config::allow_files, false);
  EXPECT_EQ(shared->log_lines.back(), failed);
  // Both permission changes stick in memory although each save fails, and allow_power keeps its
  // default.
  store_permission(*shared, &Config::files_whole_disk, true);
  EXPECT_FALSE(shared->state.config.allow_files);
  EXPECT_TRUE(shared->state.config.files_whole_disk);
  EXPECT_TRUE(shared->state.config.allow_power);
}

TEST_F(UpdateTest, PermissionChangesAreSaved) {
  store_permission(*shared, &Config::allow_screen, false);
  const std::string toml = test::read_file(dir.path() / "config.toml");
  EXPECT_NE(toml.find("allow_screen = false"), std::string::npos) << toml;
  // Settings that were never changed are written too.
  EXPECT_NE(toml.find("allow_power = true"), std::string::npos) << toml;
}

TEST_F(UpdateTest, EverySectionDrawsWithAwkwardNames) {
  shared->state.config.device_name = "";
  auto& list = shared->state.config.paired_devices;
  list.push_back({"a", std::string(255, 'W'), std::string(64, '0'), 1, std::nullopt});
  // A non-ASCII name, plus the extreme values UINT64_MAX here and 0 below in the last field.
  list.push_back(
      {"b", "\xF0\x9F\x93\xB1 \xE4\xB8\xAD\xE6\x96\x87 \xEF\xBF\xBD", std::string(64, '1'), 1, UINT64_MAX});
  list.push_back({"c", "", std::string(64, '2'), 1, 0});
  for (int i = 0; i < 50; ++i) shared->log_lines.push_back("line " + std::to_string(i));
  DesktopApp app = create_app(shared, false, kit, std::nullopt);
  // A forget prompt stays open for the 255-character name across three frames.
  app.pending_forget = PendingForget{"a", std::string(255, 'W')};
  for (int i = 0; i < 3; ++i) frame(app);
  EXPECT_TRUE(app.pending_forget);  // stays until one of its buttons is clicked
  // Two-byte pairs are added while they still fit in 255 bytes. 127 of them make 254 bytes, and
  // the stray byte brings the name to 255.
  std::string long_name;
  while (long_name.size() + 2 <= 255) long_name += "\xC3\xA9";  // é
  shared->state.config.device_name = long_name + "\xFF";        // and one stray byte
  // A smaller display with the awkward device name; these frames have no expectations, so the test
  // only requires that they draw without failing.
  ImGui::GetIO().DisplaySize = ImVec2(360, 480);
  for (int i = 0; i < 2; ++i) frame(app);
}

}  // namespace
}  // namespace lf::ui
