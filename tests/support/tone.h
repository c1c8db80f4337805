#pragma once
// A known stereo tone to play into a sound server, and what to measure of the 16-bit sound that comes
// back: its dominant frequency and its level.

#include <cstdint>
#include <string>
#include <vector>

namespace lf::test {

constexpr uint32_t kToneRate = 48000;
constexpr double kToneLeftHz = 1000;
constexpr double kToneRightHz = 1500;
constexpr double kToneAmplitude = 0.5;

// kToneLeftHz on the left and kToneRightHz on the right at kToneAmplitude, as raw float32le or s16le.
std::string stereo_tone(const std::string& format, double secs);

// A quarter of a second of one channel of interleaved stereo, starting a tenth of a second after the
// sound first gets loud (so the onset is left out); empty when there is not that much.
std::vector<double> tone_block(const std::vector<int16_t>& stereo, int channel);

// Power of one frequency in a block (Goertzel).
double power_at(const std::vector<double>& x, double hz);
// The strongest frequency between 200 and 4000 Hz, in steps of 5 Hz.
double dominant_frequency(const std::vector<double>& x);
// The peak of a sine with the block's RMS.
double peak_from_rms(const std::vector<double>& x);

}  // namespace lf::test
