/*
 * Times the conversion of a fixed 1920x1080 BGRA picture to NV12 at 1280x720 and at 1920x1080 in
 * four ways: the project's default converter, its SSE2 baseline, its reference version, and libyuv
 * scaling followed by conversion. It then times a screenshot on a private Xvfb screen in three
 * ways: capture alone, JPEG encoding alone, and both together. All conversion benchmarks share one
 * source buffer built once from a fixed seed. The screen is started and painted once, by the first
 * benchmark that asks for it.
 */
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <random>
#include <vector>

#include "screen/jpeg_encoder.h"
#include "screen/nv12.h"
#include "screen/screen_capture.h"
#include "support/screen_xvfb.h"
#include "support/xvfb_display.h"

namespace {

// The source is packed BGRA at 4 bytes per pixel, so one row is 7680 bytes and the whole picture
// is 8294400 bytes.
constexpr uint32_t kSrcW = 1920;
constexpr uint32_t kSrcH = 1080;

const std::vector<uint8_t>& source_picture() {
  // Built on first use, from seed 42, so every benchmark and every run converts identical bytes.
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(size_t{kSrcW} * kSrcH * 4);
    std::mt19937 rng(42);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return px;
}

void BM_Nv12(benchmark::State& state) {
  const auto dw = static_cast<uint32_t>(state.range(0));
  const auto dh = static_cast<uint32_t>(state.range(1));
  const auto& src = source_picture();
  std::vector<uint8_t> out;
  lf::bgra_to_nv12(src, kSrcW, kSrcH, dw, dh, out);  // first call grows the buffer
  for (auto _ : state) {
    lf::bgra_to_nv12(src, kSrcW, kSrcH, dw, dh, out);
    benchmark::DoNotOptimize(out.data());
  }
}

// What processors without AVX2 run.
void BM_Nv12Sse2(benchmark::State& state) {
  const auto dw = static_cast<uint32_t>(state.range(0));
  const auto dh = static_cast<uint32_t>(state.range(1));
  const auto& src = source_picture();
  // The stride is exactly the width times 4, so the rows are packed with no padding between them.
  const lf::ScreenImage image{src.data(), kSrcW, kSrcH, size_t{kSrcW} * 4};
  std::vector<uint8_t> out;
  lf::bgra_to_nv12_baseline(image, dw, dh, out);
  for (auto _ : state) {
    lf::bgra_to_nv12_baseline(image, dw, dh, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Nv12Reference(benchmark::State& state) {
  const auto dw = static_cast<uint32_t>(state.range(0));
  const auto dh = static_cast<uint32_t>(state.range(1));
  const auto& src = source_picture();
  std::vector<uint8_t> out;
  // This untimed first call sizes the output buffer, as in the other converters, so that the timed
  // loop measures only the conversion.
  lf::bgra_to_nv12_reference(src, kSrcW, kSrcH, dw, dh, out);
  for (auto _ : state) {
    lf::bgra_to_nv12_reference(src, kSrcW, kSrcH, dw, dh, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_LibyuvScaleToNv12(benchmark::State& state) {
  const auto dw = static_cast<int>(state.range(0));
  const auto dh = static_cast<int>(state.range(1));
  const auto& src = source_picture();
  // libyuv needs a scaled BGRA picture in between. NV12 is a Y plane of dw*dh bytes followed by
  // interleaved UV at half that size: 921600 + 460800 bytes at 1280x720.
  std::vector<uint8_t> scaled(size_t(dw) * dh * 4);
  std::vector<uint8_t> out(size_t(dw) * dh * 3 / 2);
  for (auto _ : state) {
    // Box filtering averages the source pixels that fall into each output pixel.
    libyuv::ARGBScale(src.data(), kSrcW * 4, kSrcW, kSrcH, scaled.data(), dw * 4, dw, dh, libyuv::kFilterBox);
    // The UV plane starts right after the Y plane. Both planes use a stride of dw, because each
    // chroma row holds dw/2 interleaved U,V pairs.
    libyuv::ARGBToNV12(scaled.data(), dw * 4, out.data(), dw, out.data() + size_t(dw) * dh, dw, dw, dh);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_Nv12)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyuvScaleToNv12)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12Sse2)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12Reference)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// A private 1920 x 1080 screen with a desktop-like picture: flat areas, bars and a busy strip.
// A static object, so that its Xvfb is stopped and reaped at exit.
lf::XvfbDisplay* bench_screen() {
  static lf::XvfbDisplay xvfb("1920x1080x24");
  // Runs once. If Xvfb failed to start, the screen stays unpainted and every screenshot benchmark
  // skips on running().
  static const bool painted = [] {
    if (!xvfb.running()) return false;
    // From here on, DISPLAY names this server for the whole process.
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    lf::test::Painter p(xvfb.name());
    p.fill(0, 0, 1920, 1080, 40, 90, 140);
    std::mt19937 rng(3);
    // These are 400 rectangles at random spots, each from 20 to 319 pixels wide and from 4 to 63
    // high, in random colours.
    for (int i = 0; i < 400; ++i) {
      p.fill(static_cast<int>(rng() % 1800), static_cast<int>(rng() % 1000), 20 + rng() % 300, 4 + rng() % 60,
             static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
    }
    // The busy strip: 2-pixel-wide bars every 3 pixels along the bottom 80 rows, coloured by their
    // x position.
    for (int x0 = 0; x0 < 1920; x0 += 3) {
      p.fill(x0, 1000, 2, 80, static_cast<uint8_t>(x0), static_cast<uint8_t>(255 - x0 % 256), 0);
    }
    return true;
  }();
  (void)painted;
  return &xvfb;
}

void BM_ScreenshotCaptureOnly(benchmark::State& state) {
  // SkipWithError returns void, so returning its call ends the benchmark without any timed
  // iterations.
  if (!bench_screen()->running()) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    auto shot = lf::capture_screen(1280, 720);
    if (!shot) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(shot->pixels.data());
  }
}

void BM_ScreenshotJpegOnly(benchmark::State& state) {
  if (!bench_screen()->running()) return state.SkipWithError("no Xvfb");
  // One capture, taken before the loop, so only the encoding is timed. The size reported is that
  // of the last encoded file.
  auto shot = lf::capture_screen(1280, 720);
  if (!shot) return state.SkipWithError("capture failed");
  size_t bytes = 0;
  for (auto _ : state) {
    auto file = lf::encode_jpeg(shot->pixels, shot->width, shot->height, 80);
    bytes = file->size();
    benchmark::DoNotOptimize(file->data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

// What a phone's Screenshot request costs before sending: capture, scale, JPEG at quality 80.
void BM_Screenshot(benchmark::State& state) {
  if (!bench_screen()->running()) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    auto shot = lf::capture_screen(1280, 720);
    if (!shot) return state.SkipWithError("capture failed");
    auto file = lf::encode_jpeg(shot->pixels, shot->width, shot->height, 80);
    benchmark::DoNotOptimize(file->data());
  }
}

BENCHMARK(BM_ScreenshotCaptureOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenshotJpegOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
