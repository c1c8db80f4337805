/*
 * Synthesizes a known two-channel sine test signal and analyses captured 16-bit stereo. tone_block
 * cuts a steady window from one channel, power_at runs a Goertzel filter at one frequency,
 * dominant_frequency scans a frequency grid with it, and peak_from_rms estimates the amplitude.
 */
#include "support/tone.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace lf::test {

std::string stereo_tone(const std::string& format, double secs) {
  // For example, 0.5 s gives 24000 frames, each holding a left sample and then a right one.
  const size_t frames = static_cast<size_t>(secs * kToneRate);
  std::string bytes;
  for (size_t i = 0; i < frames; ++i) {
    for (const double hz : {kToneLeftHz, kToneRightHz}) {
      const double x =
          kToneAmplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kToneRate);
      if (format == "float32le") {
        const float f = static_cast<float>(x);
        bytes.append(reinterpret_cast<const char*>(&f), 4);
      } else {
        // Scales to 32767, so amplitude 0.5 gives peaks of lround(16383.5) = 16384.
        const auto s = static_cast<int16_t>(std::lround(x * 32767));
        bytes.append(reinterpret_cast<const char*>(&s), 2);
      }
    }
  }
  return bytes;
}

std::vector<double> tone_block(const std::vector<int16_t>& stereo, int channel) {
  size_t first = 0;
  while (first < stereo.size() && std::abs(stereo[first]) < 1000) ++first;
  // For example, an onset at sample 1001 gives frame 500; adding 4800 gives 5300, and doubling
  // gives 10600, which is always a left sample.
  first = (first / 2 + kToneRate / 10) * 2;  // a tenth of a second into the tone, on a frame
  const size_t frames = kToneRate / 4;
  if (first + 2 * frames > stereo.size()) return {};
  std::vector<double> x(frames);
  for (size_t i = 0; i < frames; ++i) x[i] = stereo[first + 2 * i + static_cast<size_t>(channel)];
  return x;
}

double power_at(const std::vector<double>& x, double hz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / kToneRate);
  double s1 = 0, s2 = 0;
  for (const double v : x) {
    const double s = v + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // Goertzel's squared magnitude, taken from the last two filter states.
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

double dominant_frequency(const std::vector<double>& x) {
  double best_hz = 0, best = -1;
  for (double hz = 200; hz <= 4000; hz += 5) {
    const double p = power_at(x, hz);
    if (p > best) best = p, best_hz = hz;
  }
  return best_hz;
}

double peak_from_rms(const std::vector<double>& x) {
  double sum = 0;
  for (const double v : x) sum += v * v;
  // A sine's RMS is its peak / √2, so peak = √(2 · mean square); a clean s16 tone at amplitude 0.5
  // gives about 16384.
  return std::sqrt(2 * sum / static_cast<double>(x.size()));
}

}  // namespace lf::test
