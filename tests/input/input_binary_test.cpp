// Input end to end: a paired phone drives the real server binary on a private Xvfb.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <thread>

#include "support/netns.h"
#include "support/phone_client.h"
#include "support/server_process.h"
#include "support/x_event_window.h"
#include "support/xvfb_display.h"

// Last: X11's macros (KeyPress, None, ...) clash with names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lf {
namespace {

using namespace std::chrono_literals;
using namespace lf::test;

// Fixed 16-byte id the phone sends in its hello.
constexpr DeviceId kPhone = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
                             0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60};

// Two little-endian 16-bit fields, the payload layout of PointerAbsolute and Scroll; negatives
// keep their two's-complement low 16 bits.
Bytes le16(int a, int b) {
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b),
          static_cast<uint8_t>(b >> 8)};
}

// Pairs through the six-digit code the server logs, checks each input kind by the X events a
// full-screen window sees, then checks that a key still held when the phone disconnects gets
// released.
TEST(InputBinary, PairedPhoneDrivesPointerKeysAndTextAndLetsGoWhenItLeaves) {
  // The server's discovery responder takes a fixed UDP port.
  if (const std::string why = enter_private_netns(); !why.empty())
    std::fprintf(stderr, "note: no private network namespace: %s\n", why.c_str());
  // At 1920x1080 the last pixels are 1919 and 1079, the values the corner and move checks expect.
  XvfbDisplay xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  XEventWindow window(xvfb.name(), 0, 0, 1920, 1080);
  ASSERT_TRUE(window.ok());

  ServerHome home;
  const uint16_t port = free_tcp_port();
  home.write_config(port);
  ServerOptions options;
  options.env = {{"DISPLAY", xvfb.name()}};
  ServerProcess server(home, options);
  ASSERT_TRUE(server.wait_for_line("PIN:"));
  ASSERT_TRUE(wait_for_listener(port));

  std::optional<PhoneClient> phone;
  if (auto c = PhoneClient::connect_when_ready(port)) phone.emplace(std::move(*c));
  ASSERT_TRUE(phone) << "server does not accept connections";
  auto reply = phone->request(hello(kPhone, "Tablet"));
  ASSERT_TRUE(reply && reply->kind == MessageKind::HelloReply);
  const auto hint = server.wait_for_line("To pair");
  ASSERT_TRUE(hint);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*hint, m, std::regex("([0-9]{6})$")));
  auto paired = phone->request(pair_pin(m[1].str()));
  ASSERT_TRUE(paired && paired->kind == MessageKind::Paired);

  // Input has no reply; a Ping behind it shows that the server has handled it.
  uint32_t pings = 0;
  // A failing ASSERT in here returns from the lambda only; the test goes on.
  auto send = [&](const Frame& f) {
    ASSERT_TRUE(phone->send(f));
    auto pong = phone->request(ping(++pings));
    ASSERT_TRUE(pong && pong->kind == MessageKind::Pong);
  };

  const struct {
    int x, y, px, py;
  } corners[] = {{0, 0, 0, 0}, {65535, 0, 1919, 0}, {0, 65535, 0, 1079}, {65535, 65535, 1919, 1079}};
  for (const auto& c : corners) {
    send(raw(MessageKind::PointerAbsolute, le16(c.x, c.y)));
    EXPECT_EQ(window.wait_pointer(c.px, c.py), std::make_pair(c.px, c.py));
  }
  // From the last corner (1919, 1079), a move of (-100, -50) ends at (1819, 1029).
  send(mouse_move(-100, -50));
  EXPECT_EQ(window.wait_pointer(1819, 1029), std::make_pair(1819, 1029));

  // Buttons 0 and 1 arrive as X buttons 1 and 3, and the Scroll's second field, 120, as a press
  // and release of button 5.
  send(raw(MessageKind::MouseButton, {0, 1}));
  send(raw(MessageKind::MouseButton, {0, 0}));
  send(raw(MessageKind::MouseButton, {1, 1}));
  send(raw(MessageKind::MouseButton, {1, 0}));
  send(raw(MessageKind::Scroll, le16(0, 120)));
  std::vector<std::pair<int, unsigned>> buttons;
  for (const auto& e : window.collect_at_least(6)) buttons.emplace_back(e.type, e.detail);
  const std::vector<std::pair<int, unsigned>> expected = {{ButtonPress, 1}, {ButtonRelease, 1},
                                                          {ButtonPress, 3}, {ButtonRelease, 3},
                                                          {ButtonPress, 5}, {ButtonRelease, 5}};
  EXPECT_EQ(buttons, expected);

  send(raw(MessageKind::Key, {1, 0, 2}));     // Escape click
  send(raw(MessageKind::Key, {0x61, 1, 1}));  // the A key, pressed
  send(raw(MessageKind::Key, {0x61, 1, 0}));
  // Escape's press and release, then the A key's, so typed() reads only the letter a.
  const auto keys = window.collect_at_least(4);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].keysym, static_cast<unsigned long>(XK_Escape));
  EXPECT_EQ(XEventWindow::typed(keys), "a");

  const std::string text = "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80";
  send(raw(MessageKind::Text, Bytes(text.begin(), text.end())));
  // typed() must rebuild the same UTF-8 text from the key events.
  EXPECT_EQ(XEventWindow::typed(window.collect_at_least(18)), text);

  // The phone leaves with Shift held.
  send(raw(MessageKind::Key, {22, 0, 1}));
  window.collect();
  EXPECT_TRUE(window.key_down(XK_Shift_L));
  // The server logs the closed session under the phone's local address, so it is read before the
  // connection goes.
  const std::string peer = phone->local_address();
  phone.reset();
  EXPECT_TRUE(server.wait_for_line("[" + peer + "] session closed"));
  // The release may come after the log line, so it is polled for up to 200 times 10 ms.
  bool released = false;
  for (int i = 0; i < 200 && !released; ++i) {
    released = !window.key_down(XK_Shift_L);
    if (!released) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace lf
