/*
 * Tests the screen-capture helpers. capture_size fits the screen into a requested box.
 * pointer_unit maps a pointer coordinate onto 0..65535. area_scale must equal its baseline byte
 * for byte and stay within 0.75 of an exact floating-point area mean. capture_screen_from is
 * driven through a fake StillCapture, which records how often the screen was read and whether the
 * pointer was read after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "screen/area_scale.h"
#include "screen/capture_rules.h"

namespace lf {
namespace {

TEST(CaptureSize, FitsTheBoxWithoutEnlarging) {
  struct Case {
    uint32_t sw, sh;
    uint16_t mw, mh;
    PictureSize want;
  };
  // The screen is scaled by the smaller of the two box ratios, rounded down, and never enlarged.
  // Take 1366x768 in 160x120: 768*160/1366 is 89.96, which gives 89. Take 1080x1920 in 1280x720:
  // 1080*720/1920 gives 405. A zero box still yields 1x1.
  const Case cases[] = {
      {1920, 1080, 160, 120, {160, 90}},
      {1366, 768, 160, 120, {160, 89}},
      {2560, 1440, 1920, 1080, {1920, 1080}},
      {1920, 1080, 4000, 4000, {1920, 1080}},
      {1920, 1080, 1, 1, {1, 1}},
      {1920, 1080, 0, 0, {1, 1}},
      {1920, 1080, 65535, 65535, {1920, 1080}},
      {1080, 1920, 1280, 720, {405, 720}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture_size(c.sw, c.sh, c.mw, c.mh), c.want)
        << c.sw << "x" << c.sh << " in " << c.mw << "x" << c.mh;
  }
}

TEST(CaptureSize, PointerIsClampedToTheScreen) {
  struct Case {
    int64_t coordinate;
    uint32_t size;
    uint16_t want;
  };
  // The expected units equal coordinate*65535/(size-1), truncated and clamped: 960*65535/1919 is
  // 32784.05, giving 32784. A one-pixel screen always gives 0, and the last pixel of a two-pixel
  // screen gives 65535.
  const Case cases[] = {{-5, 1920, 0},      {0, 1920, 0}, {1919, 1920, 65535}, {5000, 1920, 65535},
                        {960, 1920, 32784}, {0, 1, 0},    {3, 1, 0},           {1, 2, 65535}};
  for (const Case& c : cases) EXPECT_EQ(pointer_unit(c.coordinate, c.size), c.want) << c.coordinate;
}

// Four random bytes per pixel, tightly packed, so the stride is width*4.
std::vector<uint8_t> random_picture(uint32_t w, uint32_t h, std::mt19937& rng) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (auto& b : px) b = static_cast<uint8_t>(rng());
  return px;
}

// The exact area mean in floating point.
double area_mean(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh,
                 uint32_t x, uint32_t y, int c) {
  // Destination pixel x covers the source span from x*sw/dw to (x+1)*sw/dw. Each overlapped source
  // pixel is weighted by its covered fraction. For sw=3 and dw=2, pixel 0 takes source 0 at weight
  // 1 and source 1 at weight 0.5, and the sum is divided by 1.5.
  const double x0 = double(x) * sw / dw, x1 = double(x + 1) * sw / dw;
  const double y0 = double(y) * sh / dh, y1 = double(y + 1) * sh / dh;
  double sum = 0;
  // The j < sh and i < sw bounds keep a span end at exactly sh or sw from indexing past the
  // picture.
  for (uint32_t j = static_cast<uint32_t>(y0); j < sh && j < y1; ++j) {
    const double wy = std::min<double>(j + 1, y1) - std::max<double>(j, y0);
    for (uint32_t i = static_cast<uint32_t>(x0); i < sw && i < x1; ++i) {
      const double wx = std::min<double>(i + 1, x1) - std::max<double>(i, x0);
      sum += wx * wy * src[(size_t{j} * sw + i) * 4 + c];
    }
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST(AreaScale, MatchesTheAreaMean) {
  std::mt19937 rng(99);
  // 40 random sizes. dw and dh never exceed sw and sh, so only shrinking is exercised.
  for (int round = 0; round < 40; ++round) {
    const uint32_t sw = 1 + rng() % 300;
    const uint32_t sh = 1 + rng() % 200;
    const uint32_t dw = 1 + rng() % sw;
    const uint32_t dh = 1 + rng() % sh;
    const auto src = random_picture(sw, sh, rng);
    std::vector<uint8_t> dst(size_t{dw} * dh * 4);
    area_scale(src.data(), sw, sh, size_t{sw} * 4, dst.data(), dw, dh);
    std::vector<uint8_t> baseline(dst.size());
    area_scale_baseline(src.data(), sw, sh, size_t{sw} * 4, baseline.data(), dw, dh);
    // The fast and baseline scalers are compared first. Only channels 0 to 2 are then measured
    // against the exact mean, so the fourth byte is left unchecked.
    ASSERT_EQ(dst, baseline) << sw << "x" << sh << " -> " << dw << "x" << dh;
    for (uint32_t y = 0; y < dh; ++y) {
      for (uint32_t x = 0; x < dw; ++x) {
        for (int c = 0; c < 3; ++c) {
          const double want = area_mean(src, sw, sh, dw, dh, x, y, c);
          ASSERT_NEAR(dst[(size_t{y} * dw + x) * 4 + c], want, 0.75)
              << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(AreaScale, HalvingAveragesBlocksAndKeepsSolidColour) {
  // 2 x 2 blocks of 0 and 200 give 100; a solid colour stays that colour at any size.
  std::vector<uint8_t> src(8 * 4 * 4);
  for (uint32_t y = 0; y < 4; ++y) {
    // Channel 0 alternates 0 and 200 like a chessboard, so each 2x2 block holds two of each.
    for (uint32_t x = 0; x < 8; ++x) src[(y * 8 + x) * 4] = ((x + y) % 2) ? 200 : 0;
  }
  std::vector<uint8_t> dst(4 * 2 * 4);
  area_scale(src.data(), 8, 4, 32, dst.data(), 4, 2);
  for (size_t i = 0; i < dst.size(); i += 4) EXPECT_EQ(dst[i], 100);

  std::vector<uint8_t> solid(1920 * 1080 * 4);
  for (size_t i = 0; i < solid.size(); i += 4) {
    solid[i] = 10;
    solid[i + 1] = 128;
    solid[i + 2] = 250;
  }
  // 1920/1279 and 1080/719 are not whole ratios. The output keeps the exact colour only if each
  // pixel's weights add up with no rounding drift.
  std::vector<uint8_t> out(1279 * 719 * 4);
  area_scale(solid.data(), 1920, 1080, 1920 * 4, out.data(), 1279, 719);
  for (size_t i = 0; i < out.size(); i += 4) {
    ASSERT_EQ(out[i], 10);
    ASSERT_EQ(out[i + 1], 128);
    ASSERT_EQ(out[i + 2], 250);
  }
}

TEST(AreaScale, HonoursTheSourceStride) {
  // Rows padded to 40 bytes; the padding (0xFF) must never reach the output.
  const uint32_t sw = 7, sh = 5;
  // Each row holds 28 picture bytes followed by 12 bytes of 0xFF.
  std::vector<uint8_t> src(40 * sh, 0xFF);
  for (uint32_t y = 0; y < sh; ++y) std::fill_n(src.begin() + y * 40, sw * 4, uint8_t{50});
  std::vector<uint8_t> dst(3 * 2 * 4);
  area_scale(src.data(), sw, sh, 40, dst.data(), 3, 2);
  for (size_t i = 0; i < dst.size(); i += 4) EXPECT_EQ(dst[i], 50);
}

// A StillCapture that serves a fixed in-memory picture and pointer and records how it was called.
class FixedScreen final : public StillCapture {
 public:
  std::optional<ScreenImage> read_primary_screen() override {
    ++reads;
    if (!readable) return std::nullopt;
    // Rows are packed, so the stride is width*4.
    return ScreenImage{pixels.data(), width, height, size_t{width} * 4};
  }
  std::optional<DesktopPoint> cursor_position() override {
    // This flag is true only if the screen was read at least once before the pointer was asked
    // for.
    pointer_read_after_screen = reads > 0;
    return pointer;
  }

  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool readable = true;
  std::optional<DesktopPoint> pointer;
  int reads = 0;
  bool pointer_read_after_screen = false;
};

TEST(CaptureFrom, ScalesThePictureAndThePointer) {
  FixedScreen screen;
  screen.width = 1920;
  screen.height = 1080;
  screen.pixels.assign(size_t{1920} * 1080 * 4, 0);
  for (size_t i = 0; i < screen.pixels.size(); i += 4) screen.pixels[i + 2] = 200;  // red
  screen.pointer = DesktopPoint{2500, 540};  // on a monitor right of the primary one
  const auto shot = capture_screen_from(screen, 160, 120);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 160u);
  EXPECT_EQ(shot->height, 90u);
  ASSERT_EQ(shot->pixels.size(), 160u * 90 * 4);
  EXPECT_EQ(shot->pixels[2], 200);
  // x=2500 lies past the 1920-pixel screen and clamps to 65535. y gives 540*65535/1079, which is
  // 32799.
  EXPECT_EQ(shot->cursor_x, 65535);
  EXPECT_EQ(shot->cursor_y, 540 * 65535 / 1079);
  // capture_screen_from must read the screen before it reads the pointer.
  EXPECT_TRUE(screen.pointer_read_after_screen);

  screen.pointer.reset();  // an unreadable pointer counts as 0,0
  // A 4000x4000 box is larger than the screen, so the picture stays 1920 wide.
  const auto again = capture_screen_from(screen, 4000, 4000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, 1920u);
  EXPECT_EQ(again->cursor_x, 0);
  EXPECT_EQ(again->cursor_y, 0);
}

TEST(CaptureFrom, UnreadableScreenGivesNone) {
  FixedScreen screen;
  screen.readable = false;
  // A failed screen read yields no shot at all.
  EXPECT_FALSE(capture_screen_from(screen, 160, 120));
}

}  // namespace
}  // namespace lf
