/*
 * Tests bgra_to_nv12. It turns BGRA pixels into NV12 at the requested size: a full-size luma plane
 * followed by interleaved U and V at half resolution each way, so the output is w*h*3/2 bytes.
 * Colours are checked against fixed studio-range values, and scaler_source_pair against its
 * expected column pairs. The fast, baseline and strided ScreenImage paths must all match
 * bgra_to_nv12_reference on random pictures. The fourth byte must have no effect, the output
 * buffer must be resized exactly, and unusable input must give black.
 */
#include "screen/nv12.h"

#include <gtest/gtest.h>

#include <random>

namespace lf {
namespace {

// The fourth byte is set to a value that would show up if it leaked into the result.
std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 0xA5;
  }
  return px;
}

TEST(Nv12, ColourTable) {
  struct Case {
    uint8_t r, g, b, y, u, v;
  };
  // White maps to luma 235 and black to 16. Greys keep U and V at 128, and saturated colours push
  // them towards 16..240.
  const Case cases[] = {
      {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},   {255, 0, 0, 82, 90, 240},
      {0, 255, 0, 144, 54, 34},       {0, 0, 255, 41, 240, 110}, {128, 128, 128, 126, 128, 128},
  };
  for (const Case& c : cases) {
    for (uint32_t size : {16u, 40u}) {  // 40 also runs the left-over columns
      std::vector<uint8_t> out;
      bgra_to_nv12(solid(size, size, c.r, c.g, c.b), size, size, size, size, out);
      ASSERT_EQ(out.size(), size_t{size} * size * 3 / 2);
      const size_t luma = size_t{size} * size;
      for (size_t i = 0; i < luma; ++i)
        ASSERT_EQ(out[i], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      // After the luma plane, each pair is U then V.
      for (size_t i = luma; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], c.u) << i;
        ASSERT_EQ(out[i + 1], c.v) << i;
      }
    }
  }
}

TEST(Nv12, SourceMaps) {
  using P = std::pair<uint32_t, uint32_t>;
  // The arguments are source width, output width and output column. The expected pairs agree with
  // rounding (x+0.5)*sw/dw-0.5, with the second column one further right and held at the last
  // column. For x=1 of 1920 to 1280 that gives 1.75, so the pair is (2,3). For x=1279 it gives
  // 1918.75, so (1919,1919).
  EXPECT_EQ(scaler_source_pair(1920, 1280, 0), P(0, 1));
  EXPECT_EQ(scaler_source_pair(1920, 1280, 1), P(2, 3));
  EXPECT_EQ(scaler_source_pair(1920, 1280, 2), P(3, 4));
  EXPECT_EQ(scaler_source_pair(1920, 1280, 1279), P(1919, 1919));
  for (uint32_t x = 0; x < 15; ++x) EXPECT_EQ(scaler_source_pair(16, 16, x), P(x, x + 1));
  EXPECT_EQ(scaler_source_pair(16, 16, 15), P(15, 15));
  for (uint32_t x = 0; x < 16; ++x) {
    const P want = x <= 4 ? P(0, 1) : x <= 10 ? P(1, 2) : P(2, 2);
    EXPECT_EQ(scaler_source_pair(3, 16, x), want) << x;
  }
}

// Maps grey 0..255 onto luma 16..235. 255 gives 219+16, which is 235. 128 gives 110+16, which is
// 126, matching the colour table.
uint8_t grey_luma(int g) {
  return static_cast<uint8_t>(((220 * g + 128) >> 8) + 16);
}

TEST(Nv12, NarrowSourceScaledUp) {
  // Columns of grey 0, 100 and 200: the means show which columns each output column took.
  std::vector<uint8_t> src(3 * 2 * 4);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) src[(y * 3 + c) * 4 + k] = static_cast<uint8_t>(100 * c);
    }
  }
  std::vector<uint8_t> out;
  bgra_to_nv12(src, 3, 2, 16, 4, out);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // Each output column averages its pair. (0,1) gives (0+100)/2, which is 50. (1,2) gives 150.
      // (2,2) gives 200.
      const int mean = x <= 4 ? 50 : x <= 10 ? 150 : 200;
      EXPECT_EQ(out[y * 16 + x], grey_luma(mean)) << x << "," << y;
    }
  }
}

TEST(Nv12, WideSourceScaledDownPicksTheMappedColumns) {
  std::vector<uint8_t> src(1920 * 2 * 4, 0);
  auto set = [&](uint32_t c, uint8_t v) {
    for (uint32_t y = 0; y < 2; ++y) {
      for (int k = 0; k < 3; ++k) src[(y * 1920 + c) * 4 + k] = v;
    }
  };
  for (uint32_t c = 0; c < 6; ++c) set(c, static_cast<uint8_t>(40 * c));
  set(1918, 10);
  set(1919, 250);
  std::vector<uint8_t> out;
  bgra_to_nv12(src, 1920, 2, 1280, 2, out);
  // Column 0 averages sources 0 and 1, (0+40)/2=20. Column 1 averages 2 and 3, (80+120)/2=100.
  // Column 2 averages 3 and 4, which is 140. Column 1279 takes 1919 twice, which is 250, so column
  // 1918's value of 10 is never used.
  EXPECT_EQ(out[0], grey_luma(20));
  EXPECT_EQ(out[1], grey_luma(100));
  EXPECT_EQ(out[2], grey_luma(140));
  EXPECT_EQ(out[1279], grey_luma(250));
}

// Fast and baseline paths, from tight rows and in place from rows with a gap (a shared screen image
// whose lines are padded), against the plain loop.
TEST(Nv12, MatchesReferenceOnRandomPictures) {
  std::mt19937 rng(1234);
  std::vector<uint8_t> fast;
  std::vector<uint8_t> fast_padded;
  std::vector<uint8_t> baseline;
  std::vector<uint8_t> slow;
  for (int round = 0; round < 152; ++round) {
    // 100 small rounds, then larger ones.
    uint32_t sw = 1 + rng() % (round < 100 ? 70 : 700);
    uint32_t sh = 1 + rng() % (round < 100 ? 70 : 400);
    // Output sizes are always even, so the half-size chroma plane covers the picture exactly.
    uint32_t dw = 2 * (1 + rng() % (round < 100 ? 40 : 400));
    uint32_t dh = 2 * (1 + rng() % (round < 100 ? 40 : 200));
    if (round % 10 == 0) sw = dw;  // the same-width path
    if (round >= 150) {            // the stream's usual sizes
      sw = 1920;
      sh = 1080;
      dw = round == 150 ? 1280 : 1920;
      dh = round == 150 ? 720 : 1080;
    }
    std::vector<uint8_t> src(size_t{sw} * sh * 4);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    // Rows 4 to 64 bytes apart beyond the picture, the gap full of bytes that must not be read.
    const size_t row = size_t{sw} * 4;
    // The stride is always a whole number of pixels beyond the packed row.
    const size_t stride = row + 4 * (1 + rng() % 16);
    std::vector<uint8_t> padded(stride * sh, 0xFF);
    for (size_t y = 0; y < sh; ++y) std::copy_n(src.begin() + y * row, row, padded.begin() + y * stride);
    const ScreenImage image{padded.data(), sw, sh, stride};
    bgra_to_nv12(src, sw, sh, dw, dh, fast);  // the buffer is reused from the previous round
    bgra_to_nv12(image, dw, dh, fast_padded);
    bgra_to_nv12_baseline(image, dw, dh, baseline);
    bgra_to_nv12_reference(src, sw, sh, dw, dh, slow);
    // All three paths must equal the reference byte for byte.
    ASSERT_EQ(fast, slow) << sw << "x" << sh << " -> " << dw << "x" << dh;
    ASSERT_EQ(fast_padded, slow) << sw << "x" << sh << " -> " << dw << "x" << dh << ", stride " << stride;
    ASSERT_EQ(baseline, slow) << sw << "x" << sh << " -> " << dw << "x" << dh << ", stride " << stride;
  }
}

TEST(Nv12, TinySourcesScaledUp) {
  // One-pixel and two-pixel sources, enlarged both ways and in a single direction.
  const std::pair<uint32_t, uint32_t> sources[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 1}};
  const std::pair<uint32_t, uint32_t> outputs[] = {{2, 2}, {16, 16}, {18, 2}, {2, 34}};
  std::mt19937 rng(11);
  for (auto [sw, sh] : sources) {
    std::vector<uint8_t> src(size_t{sw} * sh * 4);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    for (auto [dw, dh] : outputs) {
      std::vector<uint8_t> fast;
      std::vector<uint8_t> slow;
      bgra_to_nv12(src, sw, sh, dw, dh, fast);
      bgra_to_nv12_reference(src, sw, sh, dw, dh, slow);
      EXPECT_EQ(fast, slow) << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
  }
}

TEST(Nv12, FourthByteHasNoEffect) {
  std::mt19937 rng(7);
  std::vector<uint8_t> src(37 * 23 * 4);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> other = src;
  // Only every fourth byte is replaced.
  for (size_t i = 3; i < other.size(); i += 4) other[i] = static_cast<uint8_t>(rng());
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  bgra_to_nv12(src, 37, 23, 48, 30, a);
  bgra_to_nv12(other, 37, 23, 48, 30, b);
  EXPECT_EQ(a, b);
}

TEST(Nv12, BufferIsCutOrGrown) {
  const auto src = solid(64, 64, 10, 200, 30);
  std::vector<uint8_t> fresh;
  bgra_to_nv12(src, 64, 64, 32, 32, fresh);
  // 32x32 needs 1536 bytes. The larger buffer must shrink to that and the smaller one grow to it,
  // with no stale bytes left.
  std::vector<uint8_t> reused(100000, 0xEE);  // held a larger picture
  bgra_to_nv12(src, 64, 64, 32, 32, reused);
  EXPECT_EQ(reused, fresh);
  std::vector<uint8_t> small(10, 0xEE);
  bgra_to_nv12(src, 64, 64, 32, 32, small);
  EXPECT_EQ(small, fresh);
}

TEST(Nv12, UnusableInputGivesBlack) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> short_src(10);
  // 16 luma bytes at 16 and 8 chroma bytes at 128 make the black frame.
  bgra_to_nv12(short_src, 4, 4, 4, 4, out);  // source shorter than 4 x 4 x 4
  ASSERT_EQ(out.size(), 24u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], 16);
  for (size_t i = 16; i < 24; ++i) EXPECT_EQ(out[i], 128);
  // An empty 0x0 source still yields a black 2x2 frame of 6 bytes.
  bgra_to_nv12({}, 0, 0, 2, 2, out);
  EXPECT_EQ(out.size(), 6u);
  // Images lent without pixels or with rows closer than their width.
  const std::vector<uint8_t> pixels(4 * 4 * 4, 255);
  const std::vector<uint8_t> black(out.begin(), out.end());
  // The second image has rows 12 bytes apart, less than the 16 bytes a 4-pixel row needs.
  for (const ScreenImage& image : {ScreenImage{nullptr, 2, 2, 8}, ScreenImage{pixels.data(), 4, 4, 12}}) {
    bgra_to_nv12(image, 2, 2, out);
    EXPECT_EQ(out, black);
  }
}

}  // namespace
}  // namespace lf
