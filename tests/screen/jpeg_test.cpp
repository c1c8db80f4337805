/*
 * Encodes pixel buffers with encode_jpeg and reads the results back through libjpeg to check every
 * encoder setting. Sampling is 2x2 for luma below quality 90 and 1x1 from 90. The file carries a
 * JFIF 1.2 header with 1:1 density and no units, baseline coding with no restart interval,
 * quantisation tables scaled from kLuma and kChroma, and the standard Huffman tables. Other tests
 * cover the 20..95 quality clamp, output buffer growth on large files and the errors for bad
 * input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <random>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "screen/jpeg_encoder.h"
#include "support/jpeg_decode.h"

namespace lf {
namespace {

// Base tables whose entries, after scaled_entry, must equal the decoded quantisation tables.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Worked values: q=80 gives scale 40, so base 16 becomes (640+50)/100, which is 6. q=20 gives
// scale 250, so 16 becomes 40. The clamp keeps every entry between 1 and 255. It is only called
// with qualities from 20 to 95.
int scaled_entry(int base, int q) {
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  return std::clamp((base * scale + 50) / 100, 1, 255);
}

struct Decoded {
  int luma_h = 0, luma_v = 0, chroma_h = 0, chroma_v = 0;
  bool jfif = false;
  int jfif_major = 0, jfif_minor = 0, density_unit = -1, x_density = 0, y_density = 0;
  bool progressive = false;
  // These defaults differ from the expected results, so any field the callback fails to fill makes
  // its check fail.
  unsigned restart_interval = 99;
  int luma_q[64] = {}, chroma_q[64] = {};
  int dc_bits[17] = {}, ac_codes = 0;
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Decoded decode(const std::vector<uint8_t>& file) {
  Decoded d;
  // The callback sees the header once libjpeg has read it. chroma_h and chroma_v take the larger
  // factor of the two chroma components, so either component above 1 fails.
  auto picture = test::decode_jpeg(file, [&](const jpeg_decompress_struct& cinfo) {
    d.luma_h = cinfo.comp_info[0].h_samp_factor;
    d.luma_v = cinfo.comp_info[0].v_samp_factor;
    d.chroma_h = std::max(cinfo.comp_info[1].h_samp_factor, cinfo.comp_info[2].h_samp_factor);
    d.chroma_v = std::max(cinfo.comp_info[1].v_samp_factor, cinfo.comp_info[2].v_samp_factor);
    d.jfif = cinfo.saw_JFIF_marker;
    d.jfif_major = cinfo.JFIF_major_version;
    d.jfif_minor = cinfo.JFIF_minor_version;
    d.density_unit = cinfo.density_unit;
    d.x_density = cinfo.X_density;
    d.y_density = cinfo.Y_density;
    d.progressive = cinfo.progressive_mode;
    d.restart_interval = cinfo.restart_interval;
    for (int i = 0; i < 64; ++i) {
      // Tables are found through each component's quant_tbl_no rather than by a fixed slot.
      d.luma_q[i] = cinfo.quant_tbl_ptrs[cinfo.comp_info[0].quant_tbl_no]->quantval[i];
      d.chroma_q[i] = cinfo.quant_tbl_ptrs[cinfo.comp_info[1].quant_tbl_no]->quantval[i];
    }
    for (int i = 0; i < 17; ++i) d.dc_bits[i] = cinfo.dc_huff_tbl_ptrs[0]->bits[i];
    // bits[1..16] count the codes of each length, so their sum is the number of AC codes.
    for (int i = 1; i < 17; ++i) d.ac_codes += cinfo.ac_huff_tbl_ptrs[0]->bits[i];
  });
  d.width = picture.width;
  d.height = picture.height;
  d.rgb = std::move(picture.rgb);
  return d;
}

TEST(Jpeg, QualityIsClamped) {
  EXPECT_EQ(screenshot_quality(0), 20);
  EXPECT_EQ(screenshot_quality(20), 20);
  EXPECT_EQ(screenshot_quality(80), 80);
  EXPECT_EQ(screenshot_quality(95), 95);
  EXPECT_EQ(screenshot_quality(255), 95);
}

TEST(Jpeg, SettingsReadBack) {
  std::vector<uint8_t> px(64 * 48 * 4, 0);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 30;  // blue
    px[i + 1] = 160;
    px[i + 2] = 220;  // red
    px[i + 3] = 0x5A;
  }
  // These qualities sit on either side of 50, where the scaling formula switches, and of 90, where
  // the sampling switches.
  for (int q : {20, 49, 50, 80, 89, 90, 95}) {
    SCOPED_TRACE(q);
    auto file = encode_jpeg(px, 64, 48, q);
    ASSERT_TRUE(file) << file.error().text;
    const Decoded d = decode(*file);
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 48u);
    // Luma 2x2 with chroma 1x1 means chroma is halved both ways below 90.
    const int luma_factor = q < 90 ? 2 : 1;
    EXPECT_EQ(d.luma_h, luma_factor);
    EXPECT_EQ(d.luma_v, luma_factor);
    EXPECT_EQ(d.chroma_h, 1);
    EXPECT_EQ(d.chroma_v, 1);
    EXPECT_TRUE(d.jfif);
    EXPECT_EQ(d.jfif_major, 1);
    EXPECT_EQ(d.jfif_minor, 2);
    EXPECT_EQ(d.density_unit, 0);
    EXPECT_EQ(d.x_density, 1);
    EXPECT_EQ(d.y_density, 1);
    EXPECT_FALSE(d.progressive);
    EXPECT_EQ(d.restart_interval, 0u);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(d.luma_q[i], scaled_entry(kLuma[i], q)) << i;
      ASSERT_EQ(d.chroma_q[i], scaled_entry(kChroma[i], q)) << i;
    }
    // The standard DC luminance table (codes per length) and the 162 codes of the AC table.
    const int dc_bits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(d.dc_bits[i], dc_bits[i]) << i;
    EXPECT_EQ(d.ac_codes, 162);
    // The colour survives, the fourth byte ignored.
    for (size_t i = 0; i < d.rgb.size(); i += 3) {
      ASSERT_NEAR(d.rgb[i], 220, 4);
      ASSERT_NEAR(d.rgb[i + 1], 160, 4);
      ASSERT_NEAR(d.rgb[i + 2], 30, 4);
    }
  }
  // No thumbnail and no other markers: the file begins SOI, APP0 of 16 bytes, then a DQT.
  auto file = encode_jpeg(px, 64, 48, 80);
  ASSERT_TRUE(file);
  // 22 bytes cover SOI, the 16-byte APP0 segment and the next marker.
  const std::vector<uint8_t> head(file->begin(), file->begin() + 22);
  const std::vector<uint8_t> want = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                     0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB};
  EXPECT_EQ(head, want);
}

TEST(Jpeg, LargeNoisyPictureOutgrowsTheFirstBuffer) {
  // Noise at quality 95 compresses worse than a tenth of the pixel data: the buffer must grow.
  std::mt19937 rng(5);
  std::vector<uint8_t> px(300 * 200 * 4);
  for (auto& b : px) b = static_cast<uint8_t>(rng());
  auto file = encode_jpeg(px, 300, 200, 95);
  ASSERT_TRUE(file);
  // The raw data is 240000 bytes, so the file must exceed 24000.
  EXPECT_GT(file->size(), px.size() / 10);
  const Decoded d = decode(*file);
  EXPECT_EQ(d.width, 300u);
  // 0xD9 completes the EOI marker, showing the grown buffer kept the whole file.
  EXPECT_EQ(file->back(), 0xD9);
}

TEST(Jpeg, BadInputIsAnError) {
  std::vector<uint8_t> px(16);
  // 16 bytes cannot hold 4x4 pixels at 4 bytes each.
  EXPECT_FALSE(encode_jpeg(px, 4, 4, 80));  // shorter than 4 x 4 x 4
  EXPECT_FALSE(encode_jpeg(px, 0, 1, 80));
  std::vector<uint8_t> wide(size_t{70000} * 4);
  // 70000 is wider than the 65535 that JPEG's 16-bit dimensions allow.
  auto r = encode_jpeg(wide, 70000, 1, 80);  // beyond what JPEG can hold
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace lf
