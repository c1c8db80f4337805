#include "ui/app_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace lf {
namespace {

std::array<uint8_t, 4> pixel(const std::vector<uint8_t>& img, uint32_t size, uint32_t x, uint32_t y) {
  const size_t at = (static_cast<size_t>(y) * size + x) * 4;
  return {img[at], img[at + 1], img[at + 2], img[at + 3]};
}

TEST(AppIcon, ZeroSizeIsEmpty) {
  EXPECT_TRUE(render_app_icon(0).empty());
}

TEST(AppIcon, CornersAreTransparentAtBothSizes) {
  for (uint32_t size : {32u, 64u}) {
    const auto img = render_app_icon(size);
    ASSERT_EQ(img.size(), size * size * 4u);
    const std::array<uint8_t, 4> clear{0, 0, 0, 0};
    EXPECT_EQ(pixel(img, size, 0, 0), clear) << size;
    EXPECT_EQ(pixel(img, size, size - 1, 0), clear) << size;
    EXPECT_EQ(pixel(img, size, 0, size - 1), clear) << size;
    EXPECT_EQ(pixel(img, size, size - 1, size - 1), clear) << size;
  }
}

TEST(AppIcon, TileAndDiscPixels) {
  const auto img = render_app_icon(64);
  EXPECT_EQ(pixel(img, 64, 32, 32), (std::array<uint8_t, 4>{14, 16, 19, 255}));
  EXPECT_EQ(pixel(img, 64, 44, 23), (std::array<uint8_t, 4>{61, 214, 184, 255}));
}

TEST(AppIcon, InsideTileIsOpaqueMixOfTheTwoColours) {
  const auto img = render_app_icon(64);
  // Away from the rounded outline every pixel is opaque and lies between tile and mark colour.
  for (uint32_t y = 16; y < 48; ++y) {
    for (uint32_t x = 16; x < 48; ++x) {
      const auto p = pixel(img, 64, x, y);
      ASSERT_EQ(p[3], 255) << x << "," << y;
      EXPECT_GE(p[0], 14);
      EXPECT_LE(p[0], 61);
      EXPECT_GE(p[1], 16);
      EXPECT_LE(p[1], 214);
    }
  }
}

TEST(AppIcon, OutlineFadesInTileColour) {
  const auto img = render_app_icon(64);
  // Top edge near the left corner: the mark does not reach here, the tile colour stays and
  // only the alpha changes along the rounded outline.
  bool saw_partial = false;
  for (uint32_t x = 0; x < 16; ++x) {
    const auto p = pixel(img, 64, x, 2);
    if (p[3] > 0 && p[3] < 255) {
      saw_partial = true;
      EXPECT_EQ(p[0], 14);
      EXPECT_EQ(p[1], 16);
      EXPECT_EQ(p[2], 19);
    }
  }
  EXPECT_TRUE(saw_partial);
}

TEST(AppIcon, TrailIsFaintAtItsStart) {
  const auto img = render_app_icon(64);
  // P0 at (0.22, 0.79): intensity 0.35, so the colour is a partial mix, far from the full mark.
  const auto p = pixel(img, 64, 14, 50);
  EXPECT_EQ(p[3], 255);
  EXPECT_GT(p[1], 16);
  EXPECT_LT(p[1], 214 * 0.5);
}

}  // namespace
}  // namespace lf
