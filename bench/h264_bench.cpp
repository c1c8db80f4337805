// The stream's H.264 encode on its own: 1280x720 moving NV12 at 8 Mbit/s, 60 fps nominal, one x264
// thread, one picture per iteration.

#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "stream/h264_encoder.h"
#include "support/moving_nv12.h"

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_H264Encode720p(benchmark::State& state) {
  constexpr uint32_t kW = 1280, kH = 720, kFps = 60, kKbps = 8000;
  std::vector<std::vector<uint8_t>> pictures(120);
  for (uint32_t i = 0; i < pictures.size(); ++i) lf::test::moving_nv12(kW, kH, i, pictures[i]);

  auto encoder = lf::open_h264_encoder(kW, kH, kFps, kKbps);
  if (!encoder) {
    state.SkipWithError(lf::hresult_to_io_error(encoder.error()).text.c_str());
    return;
  }
  lf::EncodedSamples out;
  size_t frames = 0, bytes = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    // A refresh key frame every 4 s of pictures, as a still-then-moving screen would give.
    if (frames % 240 == 0) lf::force_key_frame(*encoder);
    out.clear();
    auto r = lf::encode_frame(*encoder, pictures[frames % pictures.size()], out);
    if (!r) {
      state.SkipWithError(lf::hresult_to_io_error(r.error()).text.c_str());
      return;
    }
    for (const auto& s : out) bytes += s.bytes.size();
    ++frames;
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_frame"] = frames ? cpu * 1000.0 / double(frames) : 0.0;
  state.counters["kbps_at_60fps"] = frames ? double(bytes) * 8.0 / 1000.0 / (double(frames) / kFps) : 0.0;
}
BENCHMARK(BM_H264Encode720p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
