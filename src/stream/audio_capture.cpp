/*
 * Runs the sound thread: it opens a loopback capture and sends the stream one format message, then
 * every 10 ms drains the ready packets into a 16-bit sample buffer and hands that buffer to the
 * sample channel in pieces, until the stop flag is set or a capture call fails. Silent packets,
 * packets without data and packets in other formats become zeros of the same length.
 */
#include "stream/audio_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace lf {
namespace {

constexpr auto kCycle = std::chrono::milliseconds(10);

int16_t float_to_i16(float x) {
  if (std::isnan(x)) return 0;
  // NaN gives 0; other values are clamped and truncated toward zero, so 0.5 gives 16383 and -1.0
  // gives -32767.
  return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

// Appends frames × out_channels samples of one packet to the cycle's buffer.
void append_packet(std::vector<int16_t>& samples, const MixFormat& format, uint16_t out_channels,
                   const CapturePacket& packet) {
  const size_t count = static_cast<size_t>(packet.frames) * out_channels;
  const size_t first = samples.size();
  if (packet.silent || !packet.data) {
    samples.resize(first + count, 0);
    return;
  }
  const size_t device_channels = format.channels;
  if (format.encoding == SampleEncoding::Float && format.bits_per_sample == 32) {
    samples.resize(first + count);
    int16_t* out = samples.data() + first;
    for (uint32_t f = 0; f < packet.frames; ++f) {
      // Frames are device_channels wide but only the first out_channels are kept, so a six-channel
      // device yields its first two; memcpy reads each float from possibly unaligned bytes.
      const uint8_t* frame = packet.data + f * device_channels * 4;
      for (uint16_t c = 0; c < out_channels; ++c) {
        float x;
        std::memcpy(&x, frame + c * 4, 4);
        *out++ = float_to_i16(x);
      }
    }
  } else if (format.encoding == SampleEncoding::Integer && format.bits_per_sample == 16) {
    samples.resize(first + count);
    int16_t* out = samples.data() + first;
    for (uint32_t f = 0; f < packet.frames; ++f) {
      const uint8_t* frame = packet.data + f * device_channels * 2;
      std::memcpy(out, frame, out_channels * 2);
      out += out_channels;
    }
  } else {
    // An unknown format still fills the frames with zeros, so the buffer grows by the packet's
    // length.
    samples.resize(first + count, 0);
  }
}

// Reads every packet that is ready; false when a capture call failed.
bool read_packets(LoopbackCapture& capture, uint16_t out_channels, std::vector<int16_t>& samples) {
  while (true) {
    const Result<uint32_t> size = capture.next_packet_size();
    if (!size) return false;
    if (*size == 0) return true;
    const Result<CapturePacket> packet = capture.get_buffer();
    if (!packet) return false;
    append_packet(samples, capture.mix_format(), out_channels, *packet);
    // Each packet is released with its own frame count before the next size is asked for.
    if (!capture.release_buffer(packet->frames)) return false;
  }
}

void send_pieces(SampleSender& sender, const std::vector<int16_t>& samples) {
  for (size_t start = 0; start < samples.size(); start += kMaxAudioPieceSamples) {
    // 4500 samples go out as pieces of 2000, 2000 and 500.
    const size_t n = std::min(kMaxAudioPieceSamples, samples.size() - start);
    std::vector<uint8_t> piece(n * 2);
    for (size_t i = 0; i < n; ++i) {
      const auto s = static_cast<uint16_t>(samples[start + i]);
      piece[2 * i] = static_cast<uint8_t>(s);
      // Little-endian: the sample -2 becomes the bytes FE FF.
      piece[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    sender.try_send(std::move(piece));  // full or closed: the piece is dropped
  }
}

}  // namespace

void audio_capture_thread(FormatSender format_sender, SampleSender sample_sender, StopFlag stop_flag,
                          const LoopbackOpener& open) {
  Result<LoopbackCapturePtr> opened = open();
  if (!opened) {
    format_sender.send(std::nullopt);
    return;
  }
  LoopbackCapture& capture = **opened;
  const MixFormat format = capture.mix_format();
  // A format without channels cannot be cut into frames: no sound rather than a guess.
  if (format.channels == 0 || !capture.start()) {
    format_sender.send(std::nullopt);
    return;
  }
  const uint16_t out_channels = std::min<uint16_t>(format.channels, 2);
  // A mono source stays mono; a source with more than two channels is cut to its first two.
  format_sender.send(AudioFormat{format.sample_rate, out_channels});

  std::vector<int16_t> samples;
  samples.reserve(4 * kMaxAudioPieceSamples);
  while (!stop_flag->load()) {
    // Sleeps first, so each cycle collects about 10 ms of packets; the stop flag is seen only
    // between cycles.
    std::this_thread::sleep_for(kCycle);
    if (!read_packets(capture, out_channels, samples)) break;
    send_pieces(sample_sender, samples);
    samples.clear();
  }
  // Reached both on stop and after a failed capture call.
  capture.stop();
}

void audio_capture_thread(FormatSender format_sender, SampleSender sample_sender, StopFlag stop_flag) {
  audio_capture_thread(std::move(format_sender), std::move(sample_sender), std::move(stop_flag),
                       open_default_loopback);
}

Result<void> start_audio_capture(SoundThreadEnds ends, LoopbackOpener open) {
  try {
    // The lambda owns the ends and the opener for the thread's whole life, so the thread body can
    // take open by reference.
    std::thread([ends = std::move(ends), open = std::move(open)]() mutable {
      audio_capture_thread(std::move(ends.formats), std::move(ends.samples), std::move(ends.stop), open);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(ErrorKind::Other, e.what());
  }
  return {};
}

Result<void> start_audio_capture(SoundThreadEnds ends) {
  return start_audio_capture(std::move(ends), open_default_loopback);
}

}  // namespace lf
