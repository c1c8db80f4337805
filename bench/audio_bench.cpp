// Loopback sound on a private PulseAudio server: CPU time of the capture thread per second of 48 kHz
// stereo sound, and the delay from a click written to the player until the piece holding it leaves the
// thread (p50/p99). The player is a playback stream with a 5 ms buffer carrying silence with a click
// every 100 ms, timed from the moment the click is in the sink's queue.

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/audio_capture.h"
#include "support/pulse_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRate = 48000;
constexpr int kChunkFrames = kRate / 200;  // 5 ms
constexpr int kChunksPerClick = 20;        // a click every 100 ms
constexpr int kClickFrames = 48;
constexpr int kClickLevels = 12;
constexpr double kClickBase = 0.3;
constexpr double kClickStep = 0.05;

float click_level(size_t level) {
  return static_cast<float>(kClickBase + kClickStep * level);
}
constexpr auto kWarmUp = std::chrono::seconds(2);  // an idle null sink takes about a second to start
constexpr auto kRun = std::chrono::seconds(20);

double thread_cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main() {
  lf::test::PulseServer server({"lfbench float32le 48000 2"});
  if (!server.ok()) {
    std::fprintf(stderr, "%s\n", server.failure().c_str());
    return 1;
  }

  lf::SoundLink link = lf::make_sound_link();
  lf::StopFlag stop = link.stream.stop;
  std::thread capture([ends = std::move(link.thread)]() mutable {
    pthread_setname_np(pthread_self(), "capture");
    lf::audio_capture_thread(std::move(ends.formats), std::move(ends.samples), std::move(ends.stop));
  });
  clockid_t capture_clock;
  pthread_getcpuclockid(capture.native_handle(), &capture_clock);
  const lf::FormatReceived format = link.stream.formats.receive_until(Clock::now() + std::chrono::seconds(2));
  if (format.status != lf::FormatWait::Format) {
    std::fprintf(stderr, "no sound format\n");
    stop->store(true);
    capture.join();
    return 1;
  }

  // The player: a low-latency stream fed by this process, so that a click's write time is the moment
  // it enters the sink's queue.
  // Each click carries its number in its level, so that a late click is told from a lost one.
  std::mutex clicks_lock;
  std::array<Clock::time_point, kClickLevels> clicks{};  // entry time of the last click of each level
  size_t clicks_played = 0;
  std::atomic<bool> playing{true};
  const auto start = Clock::now();
  std::thread player([&] {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    const auto none = static_cast<uint32_t>(-1);
    const pa_buffer_attr attr{none, static_cast<uint32_t>(pa_usec_to_bytes(5000, &spec)), none, none, none};
    int err = 0;
    pa_simple* out =
        pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, "lfbench", "clicks", &spec, nullptr, &attr, &err);
    if (!out) {
      std::fprintf(stderr, "player: %s\n", pa_strerror(err));
      return;
    }
    std::vector<float> silence(kChunkFrames * 2, 0.0f), click = silence;
    size_t level = 0;
    for (long n = 0; playing; ++n) {
      const bool with_click = n % kChunksPerClick == 0 && Clock::now() - start > kWarmUp;
      if (with_click) {
        level = (level + 1) % kClickLevels;
        std::fill(click.begin(), click.begin() + kClickFrames * 2, click_level(level));
      }
      const std::vector<float>& chunk = with_click ? click : silence;
      if (pa_simple_write(out, chunk.data(), chunk.size() * 4, &err) < 0) break;
      if (with_click) {
        std::lock_guard guard(clicks_lock);
        clicks[level] = Clock::now();
        ++clicks_played;
      }
    }
    pa_simple_free(out);
  });

  // The cost of the capture cycle's 10 ms wake-up alone, on this machine, for comparison.
  std::atomic<double> wake_cpu{0};
  std::thread waker([&] {
    const double from = thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    int n = 0;
    for (; n < 1000 && playing; ++n) std::this_thread::sleep_for(milliseconds(10));
    wake_cpu = (thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - from) / (n * 0.01);
  });

  std::vector<double> delays_ms;
  bool in_click = false;
  uint64_t measured_samples = 0;
  double cpu_start = 0;
  bool measuring = false;
  while (Clock::now() - start < kWarmUp + kRun) {
    lf::SampleReceived got = link.stream.samples.try_receive();
    if (got.status == lf::ReceiveStatus::Closed) break;
    if (got.status == lf::ReceiveStatus::Empty) {
      std::this_thread::sleep_for(milliseconds(1));
      continue;
    }
    const auto now = Clock::now();
    if (!measuring && now - start > kWarmUp) {
      measuring = true;
      cpu_start = thread_cpu_seconds(capture_clock);
    }
    if (measuring) measured_samples += got.piece.size() / 2;
    int16_t peak = 0;
    for (size_t i = 0; i + 1 < got.piece.size(); i += 2)
      peak = std::max(peak, static_cast<int16_t>(got.piece[i] | (got.piece[i + 1] << 8)));
    const bool loud = peak > 3000;
    if (loud && !in_click) {
      const long level = std::lround((peak / 32767.0 - kClickBase) / kClickStep);
      std::lock_guard guard(clicks_lock);
      if (level >= 0 && level < kClickLevels && clicks[level] != Clock::time_point{}) {
        const double ms = std::chrono::duration<double, std::milli>(now - clicks[level]).count();
        if (ms >= 0 && ms < 1000) delays_ms.push_back(ms);
      }
    }
    in_click = loud;
  }
  const double cpu = thread_cpu_seconds(capture_clock) - cpu_start;
  playing = false;
  player.join();
  waker.join();
  stop->store(true);
  capture.join();

  // The click written last may still be on its way.
  const size_t lost = clicks_played > delays_ms.size() + 1 ? clicks_played - delays_ms.size() - 1 : 0;
  const double sound_seconds = static_cast<double>(measured_samples) / (kRate * 2);
  std::printf("format: %u Hz, %u channels\n", format.format.sample_rate, format.format.channels);
  std::printf("capture thread CPU: %.3f ms per second of sound (%.3f %% of one core) over %.1f s\n",
              1000 * cpu / sound_seconds, 100 * cpu / sound_seconds, sound_seconds);
  std::printf("a bare 10 ms sleep cycle alone: %.3f %% of one core\n", 100 * wake_cpu.load());
  const auto late = std::count_if(delays_ms.begin(), delays_ms.end(), [](double d) { return d > 40; });
  std::printf(
      "click to piece delay: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu clicks, %zu over 40 ms, %zu lost)\n",
      percentile(delays_ms, 0.5), percentile(delays_ms, 0.99), percentile(delays_ms, 1.0), delays_ms.size(),
      static_cast<size_t>(late), lost);
  return 0;
}
