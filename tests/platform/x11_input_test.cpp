#include "platform/x11_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input_state.h"
#include "protocol/frame.h"
#include "stream/streamed_monitor.h"
#include "support/x_event_window.h"
#include "support/xvfb_display.h"

// Last: X11's macros (KeyPress, None, ...) clash with names above.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lf {
namespace {

std::vector<uint8_t> le16(int a, int b) {
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b),
          static_cast<uint8_t>(b >> 8)};
}
std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
std::vector<uint8_t> key_payload(uint16_t code, uint8_t action) {
  return {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), action};
}

// A private display, the backend on it and a connection's input state over that backend.
class X11InputTest : public ::testing::Test {
 protected:
  void start(const std::string& screen = "1920x1080x24") {
    xvfb_ = std::make_unique<XvfbDisplay>(screen);
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    backend_ = open_x11_input(xvfb_->name());
    slot_ = make_input_state(*backend_);
  }
  void SetUp() override { set_streamed_monitor(std::nullopt); }
  void TearDown() override { set_streamed_monitor(std::nullopt); }

  void inject(uint8_t kind, std::vector<uint8_t> payload) { inject_input(slot_, kind, payload); }
  void warp(int x, int y) {
    Display* d = XOpenDisplay(xvfb_->name().c_str());
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    XCloseDisplay(d);
  }

  std::unique_ptr<XvfbDisplay> xvfb_;
  std::unique_ptr<InputSystem> backend_;
  InputSlot slot_;
};

TEST_F(X11InputTest, PointerRelativeAbsoluteAndEdges) {
  start();
  XEventWindow probe(xvfb_->name(), 0, 0, 10, 10);
  ASSERT_TRUE(probe.ok());
  warp(500, 400);
  inject(MessageKind::MouseMove, le16(10, -5));
  EXPECT_EQ(probe.wait_pointer(510, 395), std::make_pair(510, 395));
  inject(MessageKind::MouseMove, le16(-1, 1));
  EXPECT_EQ(probe.wait_pointer(509, 396), std::make_pair(509, 396));
  // Past an edge the pointer stops at it, however far the move goes.
  inject(MessageKind::MouseMove, le16(-32768, 32767));
  EXPECT_EQ(probe.wait_pointer(0, 1079), std::make_pair(0, 1079));
  inject(MessageKind::MouseMove, le16(32767, -32768));
  EXPECT_EQ(probe.wait_pointer(1919, 0), std::make_pair(1919, 0));

  const struct {
    int x, y, px, py;
  } corners[] = {{0, 0, 0, 0},
                 {65535, 0, 1919, 0},
                 {0, 65535, 0, 1079},
                 {65535, 65535, 1919, 1079},
                 {32768, 32768, 959, 539}};
  for (const auto& c : corners) {
    inject(MessageKind::PointerAbsolute, le16(c.x, c.y));
    EXPECT_EQ(probe.wait_pointer(c.px, c.py), std::make_pair(c.px, c.py)) << c.x << "," << c.y;
  }
  EXPECT_EQ(backend_->cursor_pos(), (Point{959, 539}));
}

TEST_F(X11InputTest, TwoMonitorsInDesktopCoordinates) {
  start("3840x1200x24");
  // A on the left, B (primary) on the right and taller.
  ASSERT_EQ(xvfb_->run("xrandr --setmonitor A 1920/508x1080/286+0+0 none"), 0);
  ASSERT_EQ(xvfb_->run("xrandr --setmonitor '*B' 1920/508x1200/317+1920+0 none"), 0);
  XEventWindow probe(xvfb_->name(), 0, 0, 10, 10);
  EXPECT_EQ(backend_->system_metric(Metric::CxScreen), 1920);
  EXPECT_EQ(backend_->system_metric(Metric::CyScreen), 1200);
  EXPECT_EQ(backend_->system_metric(Metric::XVirtualScreen), -1920);
  EXPECT_EQ(backend_->system_metric(Metric::YVirtualScreen), 0);
  EXPECT_EQ(backend_->system_metric(Metric::CxVirtualScreen), 3840);
  EXPECT_EQ(backend_->system_metric(Metric::CyVirtualScreen), 1200);
  warp(100, 50);
  EXPECT_EQ(backend_->cursor_pos(), (Point{-1820, 50}));

  // No stream: the primary monitor.
  inject(MessageKind::PointerAbsolute, le16(0, 0));
  EXPECT_EQ(probe.wait_pointer(1920, 0), std::make_pair(1920, 0));
  inject(MessageKind::PointerAbsolute, le16(65535, 65535));
  EXPECT_EQ(probe.wait_pointer(3839, 1199), std::make_pair(3839, 1199));
  // A stream of the left monitor, which lies at negative desktop coordinates.
  set_streamed_monitor(MonitorRect{-1920, 0, 1920, 1080});
  const struct {
    int x, y, px, py;
  } corners[] = {{0, 0, 0, 0}, {65535, 0, 1919, 0}, {0, 65535, 0, 1079}, {65535, 65535, 1919, 1079}};
  for (const auto& c : corners) {
    inject(MessageKind::PointerAbsolute, le16(c.x, c.y));
    EXPECT_EQ(probe.wait_pointer(c.px, c.py), std::make_pair(c.px, c.py)) << c.x << "," << c.y;
  }
  // Relative moves cross from one monitor to the other.
  warp(1910, 10);
  inject(MessageKind::MouseMove, le16(20, 0));
  EXPECT_EQ(probe.wait_pointer(1930, 10), std::make_pair(1930, 10));
  inject(MessageKind::MouseMove, le16(-25, 5));
  EXPECT_EQ(probe.wait_pointer(1905, 15), std::make_pair(1905, 15));
}

TEST_F(X11InputTest, ButtonsAndWheels) {
  start();
  XEventWindow window(xvfb_->name(), 0, 0, 1920, 1080);
  ASSERT_TRUE(window.ok());
  inject(MessageKind::PointerAbsolute, le16(30000, 30000));
  for (uint8_t b : {0, 1, 2}) {
    inject(MessageKind::MouseButton, {b, 1});
    inject(MessageKind::MouseButton, {b, 0});
  }
  inject(MessageKind::MouseButton, {3, 1});
  auto events = window.collect_at_least(6);
  std::vector<std::pair<int, unsigned>> got;
  for (const auto& e : events) got.emplace_back(e.type, e.detail);
  const std::vector<std::pair<int, unsigned>> buttons = {{ButtonPress, 1}, {ButtonRelease, 1},
                                                         {ButtonPress, 3}, {ButtonRelease, 3},
                                                         {ButtonPress, 2}, {ButtonRelease, 2}};
  EXPECT_EQ(got, buttons);

  const struct {
    const char* name;
    std::vector<std::pair<int, int>> scrolls;  // horizontal, vertical
    std::vector<unsigned> clicks;
  } cases[] = {
      {"one notch down", {{0, 120}}, {5}},        {"two notches up", {{0, -240}}, {4, 4}},
      {"halves add up", {{0, 60}, {0, 60}}, {5}}, {"right then left", {{120, 0}, {-120, 0}}, {7, 6}},
      {"vertical first", {{120, 120}}, {5, 7}},   {"extreme", {{0, -32768}}, std::vector<unsigned>(273, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [h, v] : c.scrolls) inject(MessageKind::Scroll, le16(h, v));
    std::vector<unsigned> clicks;
    for (const auto& e : window.collect_at_least(2 * c.clicks.size())) {
      if (e.type == ButtonPress) clicks.push_back(e.detail);
    }
    EXPECT_EQ(clicks, c.clicks);
  }
}

// What is left of a notch belongs to one connection and starts afresh when the wheel turns
// the other way: a whole notch always clicks once. Each case has two fresh connections.
TEST_F(X11InputTest, WheelRemainderPerConnectionAndDirection) {
  start();
  XEventWindow window(xvfb_->name(), 0, 0, 1920, 1080);
  ASSERT_TRUE(window.ok());
  inject(MessageKind::PointerAbsolute, le16(30000, 30000));
  struct Step {
    int connection;
    int horizontal, vertical;
    std::vector<unsigned> clicks;  // the buttons this scroll clicks
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a unit up, then a notch down and one up", {{0, 0, -1, {}}, {0, 0, 120, {5}}, {0, 0, -120, {4}}}},
      {"a unit up, then two notches down and two up",
       {{0, 0, -1, {}}, {0, 0, 240, {5, 5}}, {0, 0, -240, {4, 4}}}},
      {"a part, then the rest of the notch",
       {{0, 0, 40, {}}, {0, 0, 80, {5}}, {0, 0, 119, {}}, {0, 0, 1, {5}}}},
      {"a notch and a half, then the other half", {{0, 0, -180, {4}}, {0, 0, -60, {4}}}},
      {"connections keep their own",
       {{0, 0, 60, {}}, {1, 0, 60, {}}, {0, 0, 60, {5}}, {1, 0, -60, {}}, {1, 0, -60, {4}}}},
      {"a unit right, then a notch left and one right", {{0, 1, 0, {}}, {0, -120, 0, {6}}, {0, 120, 0, {7}}}},
      {"each wheel its own", {{0, 60, 60, {}}, {0, 60, 60, {5, 7}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputSlot connections[] = {make_input_state(*backend_), make_input_state(*backend_)};
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      inject_input(connections[step.connection], MessageKind::Scroll, le16(step.horizontal, step.vertical));
      std::vector<unsigned> clicks;
      for (const auto& e : window.collect_at_least(2 * step.clicks.size())) {
        if (e.type == ButtonPress) clicks.push_back(e.detail);
      }
      EXPECT_EQ(clicks, step.clicks);
    }
  }
}

TEST_F(X11InputTest, EveryKeyOfTheTable) {
  start();
  XEventWindow window(xvfb_->name(), 0, 0, 400, 300);
  ASSERT_TRUE(window.ok());
  const std::vector<std::pair<uint16_t, unsigned long>> keys = {
      {1, XK_Escape},
      {2, XK_Tab},
      {3, XK_Return},
      {4, XK_BackSpace},
      {5, XK_Delete},
      {6, XK_Up},
      {7, XK_Down},
      {8, XK_Left},
      {9, XK_Right},
      {10, XK_Home},
      {11, XK_End},
      {12, XK_Prior},
      {13, XK_Next},
      {14, XK_space},
      {15, XK_Insert},
      {17, XK_Print},
      {20, XK_Control_L},
      {21, XK_Alt_L},
      {22, XK_Shift_L},
      {23, XK_Super_L},
      {30, XK_F1},
      {41, XK_F12},
      {50, XF86XK_AudioPlay},
      {51, XF86XK_AudioNext},
      {52, XF86XK_AudioPrev},
      {53, XF86XK_AudioStop},
      {54, XF86XK_AudioRaiseVolume},
      {55, XF86XK_AudioLowerVolume},
      {56, XF86XK_AudioMute},
      {0x130, XK_0},
      {0x139, XK_9},
      {0x141, XK_a},
      {0x161, XK_a},
      {0x17A, XK_z},
      {16, XK_Caps_Lock},
  };
  for (auto [code, sym] : keys) {
    SCOPED_TRACE(code);
    inject(MessageKind::Key, key_payload(code, 2));
    const auto events = window.collect_at_least(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, KeyPress);
    EXPECT_EQ(events[1].type, KeyRelease);
    EXPECT_EQ(events[0].keysym, sym);
  }
  inject(MessageKind::Key, key_payload(16, 2));  // Caps Lock off again
  window.collect();
  // Press and release are separate events; unknown codes type nothing.
  inject(MessageKind::Key, key_payload(22, 1));
  inject(MessageKind::Key, key_payload(0x161, 2));
  inject(MessageKind::Key, key_payload(22, 0));
  inject(MessageKind::Key, key_payload(18, 2));
  const auto events = window.collect_at_least(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(XEventWindow::typed(events), "A");
}

TEST_F(X11InputTest, UnicodeTextAndControlCharacters) {
  start();
  XEventWindow window(xvfb_->name(), 0, 0, 400, 300);
  ASSERT_TRUE(window.ok());
  Display* d = XOpenDisplay(xvfb_->name().c_str());
  int min_kc, max_kc, per;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  auto keymap = [&] {
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    std::vector<KeySym> out(syms, syms + per * (max_kc - min_kc + 1));
    XFree(syms);
    return out;
  };
  const auto before = keymap();

  const struct {
    const char* name;
    std::string text;
    std::string typed;
  } cases[] = {
      {"beyond the keyboard map", "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80",
       "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"one tab", "a\tb", "a\tb"},
      {"line feed and carriage return", "x\ny\rz", "x\ry\rz"},
      {"other control characters", "p\x01q\x7F", "pq"},
      {"shifted punctuation", "!", "!"},
      {"plain punctuation", "/", "/"},
      {"null", std::string("a\0b", 3), ""},
      {"many characters", "The quick brown fox jumps over the lazy dog 0123456789 \xC3\x9F\xC3\xB8\xC3\xA6",
       "The quick brown fox jumps over the lazy dog 0123456789 \xC3\x9F\xC3\xB8\xC3\xA6"},
  };
  // More characters than the layout has spare keycodes, eight to a message, twice over:
  // the keycodes are lent again and again.
  for (int round = 0; round < 2; ++round) {
    for (uint32_t first = 0x430; first <= 0x44F; first += 8) {
      std::string word;
      for (uint32_t cp = first; cp < first + 8; ++cp) {
        word += static_cast<char>(0xC0 | (cp >> 6));
        word += static_cast<char>(0x80 | (cp & 0x3F));
      }
      inject(MessageKind::Text, bytes(word));
      EXPECT_EQ(XEventWindow::typed(window.collect_at_least(16)), word);
    }
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inject(MessageKind::Text, bytes(c.text));
    EXPECT_EQ(XEventWindow::typed(window.collect()), c.typed);
  }
  // Shift held by the phone changes nothing in typed text.
  inject(MessageKind::Key, key_payload(22, 1));
  inject(MessageKind::Text, bytes("ab"));
  inject(MessageKind::Key, key_payload(22, 0));
  EXPECT_EQ(XEventWindow::typed(window.collect()), "ab");

  // The spare keycodes lent to characters are given back.
  slot_.reset();
  backend_.reset();
  EXPECT_EQ(keymap(), before);
  XCloseDisplay(d);
}

// Asked between characters, the backend stops a text where it is told to and leaves no
// character held: the next text is typed whole.
TEST_F(X11InputTest, ATextStopsBetweenCharactersWhenAsked) {
  start();
  XEventWindow window(xvfb_->name(), 0, 0, 400, 300);
  ASSERT_TRUE(window.ok());
  int asked = 0;
  // Five Cyrillic letters, typed through lent keycodes, and one letter of the layout.
  inject_input(slot_, MessageKind::Text, bytes("\xD0\xB0\xD0\xB1\xD0\xB2x\xD0\xB3\xD0\xB4"),
               [&] { return ++asked > 4; });
  EXPECT_EQ(XEventWindow::typed(window.collect()), "\xD0\xB0\xD0\xB1\xD0\xB2x");
  inject(MessageKind::Text, bytes("y\xD0\xB3"));
  EXPECT_EQ(XEventWindow::typed(window.collect()), "y\xD0\xB3");
}

TEST_F(X11InputTest, ALayoutThatTakesALentKeycode) {
  start();
  XEventWindow window(xvfb_->name(), 0, 0, 400, 300);
  inject(MessageKind::Text, bytes("\xC3\xA9"));
  const auto first = window.collect();
  ASSERT_EQ(XEventWindow::typed(first), "\xC3\xA9");
  // Another client gives the keycode lent to the character a key of its own.
  ASSERT_EQ(xvfb_->run("xmodmap -e 'keycode " + std::to_string(first[0].detail) + " = F13'"), 0);
  window.collect();
  inject(MessageKind::Text, bytes("\xC3\xA9"));
  const auto second = window.collect();
  EXPECT_EQ(XEventWindow::typed(second), "\xC3\xA9");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second[0].detail, first[0].detail);
}

TEST_F(X11InputTest, ReleaseHeldInputLetsGoOfShiftAndButtons) {
  start();
  XEventWindow window(xvfb_->name(), 0, 0, 400, 300);
  inject(MessageKind::Key, key_payload(22, 1));
  inject(MessageKind::Key, key_payload(20, 1));
  inject(MessageKind::MouseButton, {0, 1});
  window.collect();
  EXPECT_TRUE(window.key_down(XK_Shift_L));
  EXPECT_TRUE(window.key_down(XK_Control_L));
  EXPECT_TRUE(window.pointer_mask() & Button1Mask);
  release_held_input(*slot_);
  window.collect();
  EXPECT_FALSE(window.key_down(XK_Shift_L));
  EXPECT_FALSE(window.key_down(XK_Control_L));
  EXPECT_FALSE(window.pointer_mask() & Button1Mask);
}

TEST_F(X11InputTest, LayoutLookups) {
  start();
  const struct {
    char16_t c;
    int16_t scan;
  } cases[] = {{u'a', 0x41},  {u'A', 0x141}, {u'1', 0x31}, {u'!', 0x131},   {u'.', 0xBE},   {u'?', 0x1BF},
               {u'~', 0x1C0}, {u'\'', 0xDE}, {u' ', 0x20}, {u'\u00E9', -1}, {u'\u2713', -1}};
  for (const auto& c : cases) EXPECT_EQ(backend_->vk_key_scan(c.c), c.scan) << static_cast<int>(c.c);
  EXPECT_EQ(backend_->scan_code_of(0x41), 0x1E);
  EXPECT_EQ(backend_->scan_code_of(0x0D), 0x1C);
  EXPECT_EQ(backend_->scan_code_of(0x26), 0x48);
}

TEST_F(X11InputTest, NoDisplayOrADisplayThatGoesAway) {
  start();
  const InputRecord move = InputRecord::mouse({0, 0, 0, MouseFlag::Move | MouseFlag::Absolute, 0, 0});
  EXPECT_EQ(backend_->send_input(std::span(&move, 1), kInputRecordSize, nullptr), 1u);
  xvfb_->stop();
  EXPECT_EQ(backend_->send_input(std::span(&move, 1), kInputRecordSize, nullptr), 0u);
  EXPECT_EQ(backend_->system_metric(Metric::CxScreen), 0);
  EXPECT_FALSE(backend_->cursor_pos());
  inject(MessageKind::Text, bytes("abc"));
  inject(MessageKind::Key, key_payload(22, 1));
  EXPECT_TRUE(slot_->held_keys.empty());

  // A display name with no server, and no DISPLAY at all.
  auto missing = open_x11_input(xvfb_->name());
  EXPECT_EQ(missing->send_input(std::span(&move, 1), kInputRecordSize, nullptr), 0u);
  EXPECT_EQ(missing->vk_key_scan(u'a'), -1);
  ::unsetenv("DISPLAY");
  EXPECT_EQ(desktop_input().send_input(std::span(&move, 1), kInputRecordSize, nullptr), 0u);
  EXPECT_EQ(desktop_input().system_metric(Metric::CxScreen), 0);
  // The session's slot is filled all the same, and nothing is held.
  InputSlot empty;
  inject_input(empty, MessageKind::MouseButton, std::vector<uint8_t>{0, 1});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->held_buttons, (std::array<bool, 3>{false, false, false}));
}

}  // namespace
}  // namespace lf
