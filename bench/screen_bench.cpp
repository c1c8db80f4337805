#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <random>
#include <vector>

#include "screen/nv12.h"

namespace {

constexpr uint32_t kSrcW = 1920;
constexpr uint32_t kSrcH = 1080;

const std::vector<uint8_t>& source_picture() {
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

void BM_Nv12Reference(benchmark::State& state) {
  const auto dw = static_cast<uint32_t>(state.range(0));
  const auto dh = static_cast<uint32_t>(state.range(1));
  const auto& src = source_picture();
  std::vector<uint8_t> out;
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
  std::vector<uint8_t> scaled(size_t(dw) * dh * 4);
  std::vector<uint8_t> out(size_t(dw) * dh * 3 / 2);
  for (auto _ : state) {
    libyuv::ARGBScale(src.data(), kSrcW * 4, kSrcW, kSrcH, scaled.data(), dw * 4, dw, dh, libyuv::kFilterBox);
    libyuv::ARGBToNV12(scaled.data(), dw * 4, out.data(), dw, out.data() + size_t(dw) * dh, dw, dw, dh);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_Nv12)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyuvScaleToNv12)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12Reference)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
