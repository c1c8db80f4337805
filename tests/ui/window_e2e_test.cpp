// The real binary in window mode on a private Xvfb: what the owner sees and clicks.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/broken_pipe.h"
#include "platform/local_ip.h"
#include "protocol/wire.h"
#include "store/secrets.h"
#include "support/command.h"
#include "support/phone_client.h"
#include "support/x_event_window.h"
#include "window_harness.h"

// Xlib's macros last: they clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace lf::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPanel = 0x0E1013, kCard = 0x171A1F, kText = 0xE9EBEE, kDanger = 0xF2777A,
                   kCheckBox = 0x3C3C3C;

Config base_config() {
  Config c;
  c.server_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  c.device_name = "Test PC";
  return c;
}

// The text of the QR code in the screenshot, or empty.
std::string decode_qr(const Screenshot& shot) {
  TempDir tmp;
  if (!shot.save_ppm(tmp.path() / "window.ppm")) return {};
  const CommandResult zbar = run_command({"zbarimg", "-q", "--raw", (tmp.path() / "window.ppm").string()});
  if (zbar.exit_code != 0) return {};
  // The tool's own notices may come first; the code's text is its own line.
  const size_t at = zbar.out.find("lanternfig://");
  if (at == std::string::npos) return {};
  return zbar.out.substr(at, zbar.out.find('\n', at) - at);
}

bool reddish(uint32_t c) {
  const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return r > g + 40 && r > b + 40;
}
bool greenish(uint32_t c) {
  const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return g > r + 20 && g > b + 40;
}
int count_pixels(const Screenshot& shot, bool (*match)(uint32_t), int y0 = 0, int y1 = 1 << 30) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(shot.height, y1); ++y)
    for (int x = 0; x < shot.width; ++x) n += match(shot.at(x, y));
  return n;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("Xvfb") || !have_program("xdotool") || !have_program("zbarimg"))
      GTEST_SKIP() << "Xvfb, xdotool and zbarimg are needed (scripts/setup installs them)";
    x = std::make_unique<PrivateXvfb>();
    ASSERT_TRUE(x->ok()) << "private Xvfb did not start";
    // A forgotten phone's connection is reset: a write to it fails rather than ends the test.
    platform::fail_writes_on_broken_pipe();
  }

  // Starts the server, makes its window tall enough for the whole page and grabs it.
  Screenshot start_tall(Config config, unsigned long& window) {
    server = std::make_unique<WindowServer>(*x, std::move(config));
    window = server->find_window(20s);
    EXPECT_NE(window, 0u) << server->errors();
    if (!window) return {};
    EXPECT_TRUE(server->wait_drawn(window, 20s)) << server->errors();
    return make_tall(window);
  }

  // Resizes the window so that the whole page fits and waits until it is drawn at that size. The
  // first frames at the new size may still keep room for a scroll bar (the page learns that it
  // fits one frame later), which leaves the cards short of the right margin.
  Screenshot make_tall(unsigned long window) {
    server->resize(window, 440, 1150);
    return wait_for(window, [](const Screenshot& s) {
      if (s.height != 1150 || s.at(4, 1140) != kPanel || s.at(s.width / 2, 600) == 0) return false;
      return std::ranges::all_of(find_colour(s, kCard, 0, 2000),
                                 [](const Box& b) { return b.w() <= 380 || b.x1 >= 440 - 18 - 2; });
    });
  }

  // The first screenshot within `limit` that `ok` accepts (the last one taken otherwise).
  Screenshot wait_for(unsigned long window, const std::function<bool(const Screenshot&)>& ok,
                      std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Screenshot shot;
    do {
      std::this_thread::sleep_for(200ms);
      if (auto s = server->grab(window)) shot = *s;
      if (shot.width > 0 && ok(shot)) break;
    } while (std::chrono::steady_clock::now() < until);
    return shot;
  }
  // Waits until config.toml holds `text`.
  bool wait_config(const std::string& text, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (server->config_text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  // A screenshot after the window has had time for a few frames.
  Screenshot settle(unsigned long window) {
    std::this_thread::sleep_for(1500ms);
    auto shot = server->grab(window);
    EXPECT_TRUE(shot);
    if (const char* dir = getenv("LANTERNFIG_TEST_SHOTS"); dir && shot) {
      static int n = 0;
      shot->save_ppm(std::string(dir) + "/" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                     std::to_string(n++) + ".ppm");
    }
    return shot ? *shot : Screenshot{};
  }

  // The rows' Forget labels (the page's only reddish text), merged per row, top to bottom.
  static std::vector<Box> forget_labels(const Screenshot& s) {
    std::vector<Box> rows;
    for (const Box& b : find_pixels(s, reddish, 1)) {
      auto row = std::ranges::find_if(rows, [&](const Box& r) { return b.y0 <= r.y1 && b.y1 >= r.y0; });
      if (row == rows.end()) {
        rows.push_back(b);
        continue;
      }
      row->x0 = std::min(row->x0, b.x0), row->x1 = std::max(row->x1, b.x1);
      row->y0 = std::min(row->y0, b.y0), row->y1 = std::max(row->y1, b.y1);
    }
    std::ranges::sort(rows, {}, &Box::y0);
    return rows;
  }
  static std::optional<Box> confirm_button(const Screenshot& s) {
    for (const Box& b : find_colour(s, kDanger, 0, 300))
      if (b.w() > 40 && b.h() > 20) return b;
    return std::nullopt;
  }

  // Clicks the first row's Forget and confirms; the time just before the confirming click.
  std::chrono::steady_clock::time_point forget_first_row(unsigned long window, size_t rows_before) {
    Screenshot s =
        wait_for(window, [&](const Screenshot& s) { return forget_labels(s).size() == rows_before; });
    const auto labels = forget_labels(s);
    EXPECT_EQ(labels.size(), rows_before);
    if (labels.size() != rows_before || !server->click(window, labels[0].cx(), labels[0].cy())) return {};
    s = wait_for(window, [&](const Screenshot& s) { return confirm_button(s).has_value(); });
    const auto confirm = confirm_button(s);
    EXPECT_TRUE(confirm) << "no confirmation";
    if (!confirm) return {};
    const auto clicked = std::chrono::steady_clock::now();
    EXPECT_TRUE(server->click(window, confirm->cx(), confirm->cy()));
    return clicked;
  }

  std::unique_ptr<PrivateXvfb> x;
  std::unique_ptr<WindowServer> server;
};

TEST_F(WindowTest, WindowOptionsSectionsAndAScannableCode) {
  server = std::make_unique<WindowServer>(*x, base_config());
  const unsigned long window = server->find_window(20s);
  ASSERT_NE(window, 0u) << server->errors();
  auto first = server->wait_drawn(window, 20s);
  ASSERT_TRUE(first) << server->errors();
  EXPECT_EQ(first->width, 440);
  EXPECT_EQ(first->height, 720);

  Display* d = x->display();
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, window, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 360);
  EXPECT_EQ(hints.min_height, 480);
  XClassHint cls{};
  if (XGetClassHint(d, window, &cls)) {
    EXPECT_STREQ(cls.res_name, "Lanternfig");
    XFree(cls.res_name);
    XFree(cls.res_class);
  }
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* icon = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                               &type, &format, &items, &after, &icon),
            Success);
  ASSERT_EQ(items, 2u);
  EXPECT_EQ(reinterpret_cast<long*>(icon)[0], 64);
  EXPECT_EQ(reinterpret_cast<long*>(icon)[1], 64);
  XFree(icon);

  Screenshot shot = make_tall(window);
  ASSERT_GT(shot.width, 0);
  EXPECT_EQ(shot.at(4, 4), kPanel);
  EXPECT_EQ(shot.at(shot.width - 4, shot.height - 4), kPanel);

  // The three cards: filled areas that span the page between the 16-point margins.
  std::vector<Box> cards;
  for (const Box& b : find_colour(shot, kCard, 0, 2000)) {
    if (b.w() > 380) cards.push_back(b);
  }
  ASSERT_EQ(cards.size(), 3u);
  for (const Box& c : cards) {
    EXPECT_NEAR(c.x0, 17, 2);
    EXPECT_NEAR(c.x1, 440 - 18, 2);
  }

  // The code: a 232 x 232 white image with rounded corners, centred in the first card.
  std::optional<Box> qr;
  for (const Box& b : find_colour(shot, 0xFFFFFF, 0, 5000)) {
    if (std::abs(b.w() - 232) <= 1 && std::abs(b.h() - 232) <= 1) qr = b;
  }
  ASSERT_TRUE(qr);
  EXPECT_GT(qr->y0, cards[0].y0);
  EXPECT_LT(qr->y1, cards[0].y1);
  EXPECT_NEAR(qr->cx(), (cards[0].x0 + cards[0].x1) / 2, 2);
  // The quiet zone: with N + 8 pixels drawn 232 wide a module is at least 4 points, so the
  // outer 10 points of each side in the middle rows and columns are white.
  for (int i = 40; i < 192; ++i) {
    for (int k = 1; k < 10; ++k) {
      ASSERT_EQ(shot.at(qr->x0 + k, qr->y0 + i), 0xFFFFFFu);
      ASSERT_EQ(shot.at(qr->x1 - k, qr->y0 + i), 0xFFFFFFu);
      ASSERT_EQ(shot.at(qr->x0 + i, qr->y0 + k), 0xFFFFFFu);
      ASSERT_EQ(shot.at(qr->x0 + i, qr->y1 - k), 0xFFFFFFu);
    }
  }
  // The PIN under the code, large and in the text colour.
  int pin_pixels = 0;
  for (int y = qr->y1 + 30; y < qr->y1 + 110; ++y) {
    for (int xx = cards[0].x0; xx < cards[0].x1; ++xx) pin_pixels += shot.at(xx, y) == kText;
  }
  EXPECT_GT(pin_pixels, 400);

  // The code decodes to exactly the pairing URL.
  const std::string url = decode_qr(shot);
  const std::string cert = file_text(server->config_dir() / "cert.der");
  ASSERT_FALSE(cert.empty());
  const std::string want = "lanternfig://pair?h=" + local_ip_text() + "&p=" + std::to_string(server->port()) +
                           "&id=0f8fad5b-d9cb-469f-a165-70867728950e&fp=" + sha256_hex(cert) + "&s=";
  ASSERT_EQ(url.substr(0, want.size()), want);
  const std::string secret = url.substr(want.size());
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(WindowTest, ForgetWithConfirmationAndAPermissionSwitch) {
  Config config = base_config();
  config.paired_devices.push_back(
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "Test Phone", std::string(64, 'a'), 1700000000, 1700000100});
  unsigned long window = 0;
  Screenshot shot = start_tall(config, window);
  ASSERT_NE(window, 0u);

  // The row's Forget: its label is the only reddish text on the page.
  auto labels = find_pixels(shot, reddish, 1);
  ASSERT_FALSE(labels.empty());
  Box label = labels[0];
  for (const Box& b : labels) {
    label.x0 = std::min(label.x0, b.x0), label.x1 = std::max(label.x1, b.x1);
    label.y0 = std::min(label.y0, b.y0), label.y1 = std::max(label.y1, b.y1);
  }
  ASSERT_TRUE(server->click(window, label.cx(), label.cy()));

  // The confirmation's Forget button is a solid block of the danger colour.
  auto confirm_button = [](const Screenshot& s) -> std::optional<Box> {
    for (const Box& b : find_colour(s, kDanger, 0, 300)) {
      if (b.w() > 40 && b.h() > 20) return b;
    }
    return std::nullopt;
  };
  shot = wait_for(window, [&](const Screenshot& s) { return confirm_button(s).has_value(); });
  const auto confirm = confirm_button(shot);
  ASSERT_TRUE(confirm) << "no confirmation";
  ASSERT_NE(server->config_text().find("Test Phone"),
            std::string::npos);  // nothing happens before confirming
  ASSERT_TRUE(server->click(window, confirm->cx(), confirm->cy()));
  EXPECT_TRUE(wait_config("paired_devices = []")) << server->config_text();
  shot = wait_for(window,
                  [&](const Screenshot& s) { return !confirm_button(s) && count_pixels(s, reddish) == 0; });
  EXPECT_FALSE(confirm_button(shot));
  EXPECT_EQ(count_pixels(shot, reddish), 0) << "the row is gone";
  EXPECT_NE(server->output().find("Forgot “Test Phone”"), std::string::npos) << server->output();

  // The permission check boxes: four squares; the first one is allow_power.
  std::vector<Box> boxes;
  for (const Box& b : find_colour(shot, kCheckBox, 0, 40)) {
    if (b.w() >= 14 && b.w() <= 28 && std::abs(b.w() - b.h()) <= 1) boxes.push_back(b);
  }
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_GT(boxes[3].x0, boxes[2].x0);  // the fourth is indented
  ASSERT_NE(server->config_text().find("allow_power = true"), std::string::npos);
  ASSERT_TRUE(server->click(window, boxes[0].cx(), boxes[0].cy()));
  EXPECT_TRUE(wait_config("allow_power = false")) << server->config_text();

  // Files off: the nested box fades and ignores clicks.
  ASSERT_TRUE(server->click(window, boxes[2].cx(), boxes[2].cy()));
  EXPECT_TRUE(wait_config("allow_files = false")) << server->config_text();
  const int faded_x = boxes[3].x0 + 2, faded_y = boxes[3].y0 + 2;
  shot = wait_for(window, [&](const Screenshot& s) { return s.at(faded_x, faded_y) != kCheckBox; });
  EXPECT_NE(shot.at(faded_x, faded_y), kCheckBox) << "drawn faded";
  ASSERT_TRUE(server->click(window, boxes[3].cx(), boxes[3].cy()));
  settle(window);
  EXPECT_NE(server->config_text().find("files_whole_disk = false"), std::string::npos);
  EXPECT_TRUE(server->alive());
}

std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The whole owner-to-phone path: the phone scans the window's code, pairs with its secret,
// shows up as connected, and keeps being served while the window is closed (hidden).
TEST_F(WindowTest, PhonePairsWithTheCodeAndIsServedWhileTheWindowIsHidden) {
  unsigned long window = 0;
  Screenshot shot = start_tall(base_config(), window);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(count_pixels(shot, reddish), 0) << "no phone is listed yet";
  const std::string url = decode_qr(shot);
  const size_t s_at = url.find("&s=");
  ASSERT_NE(s_at, std::string::npos) << url;
  const std::vector<uint8_t> secret = unhex(url.substr(s_at + 3));
  ASSERT_EQ(secret.size(), 16u);

  auto phone = PhoneClient::connect(server->port());
  ASSERT_TRUE(phone) << phone.error().text;
  DeviceId id{};
  id[0] = 0x42;
  auto token = phone->pair_with_qr(id, "QR Phone", secret);
  ASSERT_TRUE(token) << token.error().text;
  EXPECT_TRUE(wait_config("name = \"QR Phone\"")) << server->config_text();

  shot = wait_for(window, [](const Screenshot& s) { return count_pixels(s, reddish) > 20; });
  EXPECT_GT(count_pixels(shot, reddish), 20) << "the phone's row with its Forget button";
  EXPECT_GT(count_pixels(shot, greenish, 100), 20) << "its connected badge";
  // A successful QR pairing renews the secret, so the code changes.
  const std::string next = decode_qr(shot);
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, url);

  server->request_close(window);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server->viewable(window) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(server->viewable(window));
  for (uint32_t n = 1; n <= 3; ++n) {
    auto reply = phone->request(ping(n));
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(*reply, pong(n));
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(server->alive());
}

// The owner switching the screen off in the window ends a phone's running stream: ScreenRefused
// {ScreenTurnedOff} within about a second of the click, then the connection closes.
TEST_F(WindowTest, ScreenSwitchedOffEndsARunningStream) {
  unsigned long window = 0;
  Screenshot shot = start_tall(base_config(), window);
  ASSERT_NE(window, 0u);
  const std::string url = decode_qr(shot);
  const size_t s_at = url.find("&s=");
  ASSERT_NE(s_at, std::string::npos) << url;
  auto phone = PhoneClient::connect(server->port());
  ASSERT_TRUE(phone) << phone.error().text;
  DeviceId id{};
  id[0] = 0x43;
  auto token = phone->pair_with_qr(id, "QR Phone", unhex(url.substr(s_at + 3)));
  ASSERT_TRUE(token) << token.error().text;

  // The phone's row moves the switches down: find them once it is drawn.
  auto check_boxes = [](const Screenshot& s) {
    std::vector<Box> boxes;
    for (const Box& b : find_colour(s, kCheckBox, 0, 40)) {
      if (b.w() >= 14 && b.w() <= 28 && std::abs(b.w() - b.h()) <= 1) boxes.push_back(b);
    }
    return boxes;
  };
  shot = wait_for(window, [&](const Screenshot& s) {
    return count_pixels(s, reddish) > 20 && check_boxes(s).size() == 4;
  });
  const std::vector<Box> boxes = check_boxes(shot);
  ASSERT_EQ(boxes.size(), 4u);  // power, screen, files, whole disk
  ASSERT_NE(server->config_text().find("allow_screen = true"), std::string::npos);

  ASSERT_TRUE(
      phone->send({MessageKind::StartStream, WireWriter().u16(640).u16(360).u8(30).u16(1000).u8(0).take()}));
  auto started = phone->receive();
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_EQ(started->kind, MessageKind::StreamStarted);

  // The phone keeps reading while the owner clicks, noting when the refusal comes and when it ends.
  using Clock = std::chrono::steady_clock;
  std::optional<Frame> refused;
  Clock::time_point refused_at, ended_at;
  size_t video = 0;
  const auto give_up = Clock::now() + 10s;
  std::thread reader([&] {
    while (Clock::now() < give_up) {
      auto frame = phone->receive();
      if (!frame) {
        ended_at = Clock::now();
        return;
      }
      if (frame->kind == MessageKind::VideoChunk) ++video;
      if (frame->kind == MessageKind::ScreenRefused && !refused) {
        refused = *frame;
        refused_at = Clock::now();
      }
    }
  });
  std::this_thread::sleep_for(1s);
  const auto clicked = Clock::now();
  const bool click_ok = server->click(window, boxes[1].cx(), boxes[1].cy());
  reader.join();
  ASSERT_TRUE(click_ok);
  ASSERT_NE(ended_at, Clock::time_point{}) << "the connection did not end";
  EXPECT_GT(video, 0u) << "the stream ran before the click";
  ASSERT_TRUE(refused) << "no ScreenRefused";
  EXPECT_EQ(refused->payload, std::vector<uint8_t>{1});
  EXPECT_LT(refused_at - clicked, 1500ms);
  EXPECT_GE(ended_at, refused_at);
  EXPECT_LT(ended_at - refused_at, 1s) << "the connection ends after the refusal";
  EXPECT_TRUE(wait_config("allow_screen = false")) << server->config_text();
  EXPECT_TRUE(server->alive());
}

bool tcp_connects(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST_F(WindowTest, CloseHidesTheWindowAndTheServerGoesOn) {
  server = std::make_unique<WindowServer>(*x, base_config());
  const unsigned long window = server->find_window(20s);
  ASSERT_NE(window, 0u) << server->errors();
  ASSERT_TRUE(server->wait_drawn(window, 20s));
  server->request_close(window);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server->viewable(window) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(server->viewable(window));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(server->alive());
  EXPECT_TRUE(tcp_connects(server->port()));
}

TEST_F(WindowTest, TrayFlagStartsHidden) {
  server = std::make_unique<WindowServer>(*x, base_config(), std::vector<std::string>{"--tray"});
  const unsigned long window = server->find_window(20s);
  ASSERT_NE(window, 0u) << server->errors();
  // The first frame is drawn, the second hides the window; a loaded machine may need a while.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (server->viewable(window) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(server->viewable(window));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(server->viewable(window));
  EXPECT_TRUE(server->alive());
  EXPECT_NE(server->errors().find("sin icono en la bandeja: "), std::string::npos);
}

TEST_F(WindowTest, LostDisplayEndsTheProgram) {
  server = std::make_unique<WindowServer>(*x, base_config());
  const unsigned long window = server->find_window(20s);
  ASSERT_NE(window, 0u) << server->errors();
  ASSERT_TRUE(server->wait_drawn(window, 20s));
  x->stop();
  const auto code = server->wait_exit(10s);
  ASSERT_TRUE(code) << "still running after its display went away";
  EXPECT_EQ(*code, 1);
  EXPECT_NE(server->errors().find("lanternfig-server: X connection to "), std::string::npos)
      << server->errors();
}

// Reads one screenshot's chunks up to the last piece; false when the reply is anything else.
bool receive_screenshot(PhoneClient& phone) {
  for (;;) {
    auto frame = phone.receive();
    if (!frame || frame->kind != MessageKind::ScreenshotChunk) return false;
    WireReader r(frame->payload);
    const auto id = r.u32();
    const auto index = r.u16();
    const auto count = r.u16();
    if (!id || !index || !count) return false;
    if (*index + 1 >= *count) return true;
  }
}

// The capture and the input keep X connections of their own: losing the display with those
// open must still end the program with the toolkit's error line.
TEST_F(WindowTest, LostDisplayAfterScreenshotsAndInputEndsTheProgram) {
  DeviceId id{};
  id[0] = 0x51;
  Token token{};
  token.fill(0x5A);
  Config config = base_config();
  config.paired_devices.push_back({device_id_text(id), "Test Phone",
                                   sha256_hex(std::span<const uint8_t>(token)), 1700000000, 1700000100});
  server = std::make_unique<WindowServer>(*x, config);
  const unsigned long window = server->find_window(20s);
  ASSERT_NE(window, 0u) << server->errors();
  ASSERT_TRUE(server->wait_drawn(window, 20s));

  auto phone = PhoneClient::connect_when_ready(server->port());
  ASSERT_TRUE(phone) << phone.error().text;
  ASSERT_TRUE(phone->authenticate(id, "Test Phone", token));
  const Frame screenshot{MessageKind::Screenshot, WireWriter().u16(320).u16(240).u8(50).take()};
  ASSERT_TRUE(phone->send(screenshot));
  ASSERT_TRUE(receive_screenshot(*phone)) << server->errors();
  ASSERT_TRUE(phone->send(mouse_move(7, 5)));
  ASSERT_TRUE(phone->send(screenshot));
  ASSERT_TRUE(receive_screenshot(*phone)) << server->errors();

  x->stop();
  const auto code = server->wait_exit(10s);
  ASSERT_TRUE(code) << "still running after its display went away";
  EXPECT_EQ(*code, 1);
  EXPECT_NE(server->errors().find("lanternfig-server: X connection to "), std::string::npos)
      << server->errors();
}

// Forget ends every connection of the forgotten phone within a second, whatever it is doing:
// one phone is watching the stream, another is in the file service; a third stays connected.
TEST_F(WindowTest, ForgetDisconnectsAStreamingPhoneAndOneInTheFileService) {
  struct Phone {
    std::string name;
    DeviceId id{};
    Token token{};
  };
  std::vector<Phone> phones;
  Config config = base_config();
  for (const char* name : {"Streaming Phone", "Files Phone", "Staying Phone"}) {
    Phone p{name};
    p.id[0] = static_cast<uint8_t>(0x61 + phones.size());
    p.token.fill(p.id[0]);
    config.paired_devices.push_back({device_id_text(p.id), p.name,
                                     sha256_hex(std::span<const uint8_t>(p.token)), 1700000000, 1700000100});
    phones.push_back(p);
  }
  unsigned long window = 0;
  Screenshot shot = start_tall(config, window);
  ASSERT_NE(window, 0u);

  std::vector<PhoneClient> clients;
  for (const Phone& p : phones) {
    auto c = PhoneClient::connect(server->port());
    ASSERT_TRUE(c) << c.error().text;
    ASSERT_TRUE(c->authenticate(p.id, p.name, p.token));
    clients.push_back(std::move(*c));
  }
  PhoneClient& streaming = clients[0];
  PhoneClient& files = clients[1];
  PhoneClient& staying = clients[2];

  // Reads everything the server sends until the connection ends, noting when.
  struct Watch {
    std::atomic<size_t> video{0};
    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point ended_at{};
    std::string why;
    std::thread reader;
  };
  const auto watch = [](PhoneClient& phone, Watch& w) {
    w.reader = std::thread([&phone, &w] {
      for (;;) {
        auto frame = phone.receive();
        if (!frame) {
          w.ended_at = std::chrono::steady_clock::now();
          w.why = frame.error().text;
          w.ended = true;
          return;
        }
        if (frame->kind == MessageKind::VideoChunk) ++w.video;
      }
    });
  };
  // Waits a few seconds for the end; a connection the server keeps open is cut here, late.
  const auto finish = [](PhoneClient& phone, Watch& w) {
    for (int i = 0; i < 100 && !w.ended; ++i) std::this_thread::sleep_for(50ms);
    if (!w.ended) ::shutdown(phone.tls().fd(), SHUT_RD);
    w.reader.join();
  };

  ASSERT_TRUE(streaming.send(start_stream(640, 360, 30, 1000, 0)));
  auto started = streaming.receive();
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_EQ(started->kind, MessageKind::StreamStarted);
  Watch stream_watch;
  watch(streaming, stream_watch);
  for (int i = 0; i < 100 && stream_watch.video == 0; ++i) std::this_thread::sleep_for(50ms);
  const auto first_clicked = forget_first_row(window, 3);
  finish(streaming, stream_watch);
  ASSERT_NE(first_clicked, std::chrono::steady_clock::time_point{});
  EXPECT_GT(stream_watch.video.load(), 0u) << "the stream ran before the Forget";
  EXPECT_LT(stream_watch.ended_at - first_clicked, 1s) << stream_watch.why;
  EXPECT_EQ(staying.request(ping(1)), pong(1));

  // The second phone goes into the file service only now, well within the idle time-out.
  EXPECT_EQ(files.request(ping(2)), pong(2));
  auto opened = files.request(raw(MessageKind::OpenFiles));
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_EQ(*opened, (Frame{MessageKind::FileReply, {FileStatus::FileOk}}));
  Watch files_watch;
  watch(files, files_watch);
  const auto second_clicked = forget_first_row(window, 2);
  finish(files, files_watch);
  ASSERT_NE(second_clicked, std::chrono::steady_clock::time_point{});
  EXPECT_LT(files_watch.ended_at - second_clicked, 1s) << files_watch.why;

  EXPECT_EQ(staying.request(ping(3)), pong(3)) << "the third phone stays connected";
  shot = wait_for(window, [&](const Screenshot& s) { return forget_labels(s).size() == 1; });
  EXPECT_EQ(forget_labels(shot).size(), 1u);
  EXPECT_GT(count_pixels(shot, greenish, 100), 20) << "the third phone is shown connected";
  const std::string toml = server->config_text();
  EXPECT_EQ(toml.find("Streaming Phone"), std::string::npos) << toml;
  EXPECT_EQ(toml.find("Files Phone"), std::string::npos) << toml;
  EXPECT_NE(toml.find("Staying Phone"), std::string::npos) << toml;
  const std::string out = server->output();
  EXPECT_NE(out.find("[" + streaming.local_address() + "] session closed: disconnected by this PC"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[" + files.local_address() + "] session closed"), std::string::npos) << out;
  EXPECT_TRUE(server->alive());
}

// A forgotten phone's queued texts are not typed on: the text being typed stops between two
// characters and the rest is never read. Characters beyond the keyboard map are typed through
// lent keycodes, slowly, each with a change of the keyboard map.
TEST_F(WindowTest, ForgetStopsTheTextsAPhoneHadSent) {
  const DeviceId id{0x71};
  Token token;
  token.fill(0x71);
  Config config = base_config();
  config.paired_devices.push_back({device_id_text(id), "Typing Phone",
                                   sha256_hex(std::span<const uint8_t>(token)), 1700000000, 1700000100});
  unsigned long window = 0;
  start_tall(config, window);
  ASSERT_NE(window, 0u);
  // Three keycodes are left spare, as on a desktop whose layout takes nearly all: characters
  // beyond the keyboard map then go in slowly, one lent keycode after another.
  Display* d = x->display();
  int min_kc = 0, max_kc = 0, per = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  ASSERT_NE(syms, nullptr);
  int spare = 3;
  for (int kc = max_kc; kc >= min_kc; --kc) {
    const KeySym* row = syms + static_cast<ptrdiff_t>(kc - min_kc) * per;
    if (std::any_of(row, row + per, [](KeySym s) { return s != NoSymbol; }) || spare-- > 0) continue;
    KeySym taken = XK_F35;
    XChangeKeyboardMapping(d, kc, 1, &taken, 1);
  }
  XFree(syms);
  XSync(d, False);
  // The keys go to a window of the test's own, below the server's.
  XEventWindow typed_into(x->name(), 800, 2050, 400, 300);
  ASSERT_TRUE(typed_into.ok());

  auto phone = PhoneClient::connect(server->port());
  ASSERT_TRUE(phone) << phone.error().text;
  ASSERT_TRUE(phone->authenticate(id, "Typing Phone", token));
  std::string cjk;
  for (uint32_t cp = 0x4E00; cp < 0x4E00 + 1300; ++cp) {
    cjk += static_cast<char>(0xE0 | (cp >> 12));
    cjk += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    cjk += static_cast<char>(0x80 | (cp & 0x3F));
  }
  // Far more than is typed within the test; the sends wait while the server types, until the
  // connection ends.
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    for (int i = 0; i < 20 && phone->send(text(cjk)); ++i) {
    }
    sending = false;
  });
  for (int i = 0; i < 200 && typed_into.mapping_changes().size() < 5; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(typed_into.mapping_changes().size(), 5u) << "the typing began";

  const auto clicked = forget_first_row(window, 1);
  const auto stop_sending = [&] {
    for (int i = 0; i < 20 && sending; ++i) std::this_thread::sleep_for(50ms);
    if (sending) ::shutdown(phone->tls().fd(), SHUT_RDWR);
    sender.join();
  };
  if (clicked == std::chrono::steady_clock::time_point{}) stop_sending();
  ASSERT_NE(clicked, std::chrono::steady_clock::time_point{});
  const std::string closed = "[" + phone->local_address() + "] session closed: disconnected by this PC";
  auto logged = std::chrono::steady_clock::now();
  for (int i = 0; i < 100 && server->output().find(closed) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    logged = std::chrono::steady_clock::now();
  }
  EXPECT_NE(server->output().find(closed), std::string::npos) << server->output();
  EXPECT_LT(logged - clicked, 1s);
  stop_sending();
  EXPECT_TRUE(phone->closed_by_server(1s));

  // Long enough for a typing that went on to show.
  std::this_thread::sleep_for(2s);
  const auto late = clicked + 1s;
  const auto events = typed_into.collect();
  EXPECT_TRUE(std::ranges::any_of(events, [&](const SeenEvent& e) {
    return e.at > clicked - 300ms && e.at < clicked;
  })) << "the typing was still going at the Forget";
  EXPECT_EQ(std::ranges::count_if(events, [&](const SeenEvent& e) { return e.at > late; }), 0)
      << "key events later than a second after the Forget";
  const auto changes = typed_into.mapping_changes();
  EXPECT_EQ(std::ranges::count_if(changes, [&](const auto& at) { return at > late; }), 0)
      << "keyboard-map changes later than a second after the Forget, of " << changes.size();
  EXPECT_TRUE(server->alive());
}

}  // namespace
}  // namespace lf::test
