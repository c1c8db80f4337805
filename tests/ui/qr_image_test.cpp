/*
 * Checks that qr_image renders a padded, pure black-and-white RGBA QR code, covering the quiet
 * zone, finder pattern geometry, choice of the smallest version at level M, and refusal of text
 * beyond version 40.
 */
#include "ui/qr_image.h"

#include <gtest/gtest.h>

#include <string>

namespace lf::ui {
namespace {

bool dark(const QrImage& img, int x, int y) {
  // Tests only the red byte; the first test separately asserts that every pixel is pure black or
  // white with equal red and green.
  return img.rgba[(static_cast<size_t>(y) * img.side + x) * 4] == 0;
}

const std::string kUrl =
    "lanternfig://pair?h=192.168.1.20&p=47800&id=0f8fad5b-d9cb-469f-a165-70867728950e"
    "&fp=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08&s=00112233445566778899aabbccddeeff";

TEST(QrImage, QuietZoneAndFinderPatterns) {
  const auto img = qr_image(kUrl);
  ASSERT_TRUE(img);
  // One pixel per module, as the size test shows, so n is the code's width in modules.
  const int n = img->side - 2 * kQuietZone;
  EXPECT_EQ((n - 17) % 4, 0) << "a QR code is 17 + 4 * version modules wide";
  ASSERT_EQ(img->rgba.size(), static_cast<size_t>(img->side) * img->side * 4);
  for (int i = 0; i < img->side; ++i) {
    for (int q = 0; q < kQuietZone; ++q) {
      ASSERT_FALSE(dark(*img, i, q));
      ASSERT_FALSE(dark(*img, q, i));
      ASSERT_FALSE(dark(*img, i, img->side - 1 - q));
      ASSERT_FALSE(dark(*img, img->side - 1 - q, i));
    }
  }
  // Finder patterns: the 7 x 7 dark ring starts right inside the quiet zone in three corners.
  for (auto [ox, oy] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}}) {
    for (int k = 0; k < 7; ++k) {
      EXPECT_TRUE(dark(*img, kQuietZone + ox + k, kQuietZone + oy));
      EXPECT_TRUE(dark(*img, kQuietZone + ox, kQuietZone + oy + k));
    }
    // Inside the dark outer ring comes a light ring at offset 1, then a dark 3 × 3 centre around
    // offset 3.
    EXPECT_FALSE(dark(*img, kQuietZone + ox + 1, kQuietZone + oy + 1));
    EXPECT_TRUE(dark(*img, kQuietZone + ox + 3, kQuietZone + oy + 3));
  }
  // Every pixel is opaque pure white or pure black.
  for (size_t i = 0; i < img->rgba.size(); i += 4) {
    ASSERT_EQ(img->rgba[i + 3], 255);
    ASSERT_TRUE(img->rgba[i] == 0 || img->rgba[i] == 255);
    ASSERT_EQ(img->rgba[i], img->rgba[i + 1]);
  }
}

TEST(QrImage, SmallestVersionAtLevelM) {
  // 14 bytes fit version 1 at level M, 15 do not.
  EXPECT_EQ(qr_image(std::string(14, 'a'))->side, 21 + 8);
  EXPECT_EQ(qr_image(std::string(15, 'a'))->side, 25 + 8);
}

TEST(QrImage, RefusesTextBeyondVersion40) {
  // 2331 bytes is the most that version 40 holds here, so one more byte must fail.
  EXPECT_FALSE(qr_image(std::string(2332, 'a')));
  EXPECT_TRUE(qr_image(std::string(2331, 'a')));
}

}  // namespace
}  // namespace lf::ui
