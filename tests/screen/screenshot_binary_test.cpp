// Screenshots end to end: the real server on a private Xvfb, a paired phone-side client.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "protocol/wire.h"
#include "support/jpeg_decode.h"
#include "support/phone_client.h"
#include "support/screen_xvfb.h"
#include "support/server_on_display.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using namespace lf::test;

// The device id the phone pairs with.
constexpr DeviceId kPhone = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                             0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30};

// The request payload is output width, output height, then quality.
Frame screenshot(uint16_t w, uint16_t h, uint8_t q) {
  WireWriter p;
  p.u16(w).u16(h).u8(q);
  return Frame{MessageKind::Screenshot, p.take()};
}

struct Shot {
  uint32_t id = 0;
  uint16_t cursor_x = 0, cursor_y = 0;
  std::vector<uint8_t> jpeg;
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Reads ScreenshotChunk frames up to the last piece and decodes the file.
std::optional<Shot> receive_shot(PhoneClient& phone) {
  Shot shot;
  // Each chunk starts with a u32 shot id and u16 index, count, cursor x and cursor y, followed by
  // its share of the file. The id and cursor are taken from chunk 0, and every later chunk must
  // repeat them.
  for (uint16_t expected = 0;; ++expected) {
    auto frame = phone.receive();
    // Any other message kind ends the shot as a failure.
    if (!frame || frame->kind != MessageKind::ScreenshotChunk) return std::nullopt;
    WireReader r(frame->payload);
    const uint32_t id = *r.u32();
    const uint16_t index = *r.u16();
    const uint16_t count = *r.u16();
    const uint16_t cx = *r.u16();
    const uint16_t cy = *r.u16();
    EXPECT_EQ(index, expected);
    if (index == 0) {
      shot.id = id;
      shot.cursor_x = cx;
      shot.cursor_y = cy;
    }
    EXPECT_EQ(id, shot.id);
    EXPECT_EQ(cx, shot.cursor_x);
    auto rest = r.bytes(r.remaining());
    shot.jpeg.insert(shot.jpeg.end(), rest->begin(), rest->end());
    // The chunk with index count-1 is the last one.
    if (index + 1 >= count) break;
  }
  auto picture = test::decode_jpeg(shot.jpeg);
  shot.width = picture.width;
  shot.height = picture.height;
  shot.rgb = std::move(picture.rgb);
  return shot;
}

class ScreenshotBinary : public ServerOnDisplay {
 protected:
  // Four coloured quadrants and a pointer at (960,270) are set up before the server starts. The
  // Painter is closed at the end of the inner block, before start_server runs.
  void start(std::string extra_config = "", std::string language = "en", bool with_display = true) {
    {
      Painter p(xvfb_->name());
      ASSERT_TRUE(p.ok());
      p.fill(0, 0, 960, 540, 255, 0, 0);
      p.fill(960, 0, 960, 540, 0, 255, 0);
      p.fill(0, 540, 960, 540, 0, 0, 255);
      p.fill(960, 540, 960, 540, 255, 255, 255);
      p.move_pointer(960, 270);
    }
    // The language is passed as LANTERNFIG_LANG in the server's environment.
    start_server(extra_config, {{"LANTERNFIG_LANG", language}}, with_display);
  }

  PhoneClient paired_phone() { return ServerOnDisplay::paired_phone(kPhone, "Pixel"); }
};

TEST_F(ScreenshotBinary, PhoneReceivesTheScreenScaledToItsBox) {
  start();
  PhoneClient phone = paired_phone();
  ASSERT_TRUE(phone.send(screenshot(1280, 720, 80)));
  auto shot = receive_shot(phone);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->id, 1u);
  // 1280x720 is exactly 2/3 of the screen, so quadrant centres such as 480 land at 320.
  EXPECT_EQ(shot->width, 1280u);
  EXPECT_EQ(shot->height, 720u);
  // 960*65535/1919 gives 32784.
  EXPECT_EQ(shot->cursor_x, 32784);
  EXPECT_EQ(shot->cursor_y, 270 * 65535 / 1079);
  auto near = [&](unsigned x, unsigned y, int r, int g, int b) {
    const uint8_t* px = &shot->rgb[(size_t{y} * shot->width + x) * 3];
    EXPECT_NEAR(px[0], r, 8) << x << "," << y;
    EXPECT_NEAR(px[1], g, 8) << x << "," << y;
    EXPECT_NEAR(px[2], b, 8) << x << "," << y;
  };
  near(320, 180, 255, 0, 0);
  near(960, 180, 0, 255, 0);
  near(320, 540, 0, 0, 255);
  near(960, 540, 255, 255, 255);
  EXPECT_TRUE(server_->wait_for_line("“Pixel” is viewing the screen"));

  // A zero box and zero quality still give a shot. It comes out 160x90, and its id is 2.
  ASSERT_TRUE(phone.send(screenshot(0, 0, 0)));
  auto small = receive_shot(phone);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->id, 2u);
  EXPECT_EQ(small->width, 160u);
  EXPECT_EQ(small->height, 90u);
  // The session goes on afterwards.
  EXPECT_EQ(phone.request(ping(7)), pong(7));
}

TEST_F(ScreenshotBinary, TurnedOffIsRefused) {
  start("allow_screen = false\n");
  PhoneClient phone = paired_phone();
  auto reply = phone.request(screenshot(640, 480, 80));
  ASSERT_TRUE(reply);
  // A refusal is a single ScreenRefused frame whose one payload byte gives the reason.
  EXPECT_EQ(*reply, (Frame{MessageKind::ScreenRefused, {ScreenRefusal::ScreenTurnedOff}}));
  EXPECT_TRUE(server_->wait_for_line("“Pixel” tried to view the screen: turned off on this PC"));
}

TEST_F(ScreenshotBinary, SpanishRefusalsWithoutADisplay) {
  // Starting the server with no display gives the unavailable refusal and a Spanish log line.
  start("", "es", false);
  PhoneClient phone = paired_phone();
  auto reply = phone.request(screenshot(640, 480, 80));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (Frame{MessageKind::ScreenRefused, {ScreenRefusal::ScreenUnavailable}}));
  EXPECT_TRUE(server_->wait_for_line("«Pixel» quiso ver la pantalla: no disponible aquí"));
}

}  // namespace
}  // namespace lf
