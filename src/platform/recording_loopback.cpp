/*
 * Stands in for a loopback audio capture client in tests. The opener from recording_loopback
 * creates clients that share one LoopbackScript: next_packet_size takes steps from its queue,
 * get_buffer exposes the packet it holds, and release_buffer drops that packet so the next poll
 * takes a new step. Opens, starts, stops, polls, released frames and destruction are recorded in
 * the script for the test to read.
 */
#include "platform/recording_loopback.h"

#include <cstring>
#include <utility>

namespace lf {
namespace {

class RecordingLoopback final : public LoopbackCapture {
 public:
  explicit RecordingLoopback(std::shared_ptr<LoopbackScript> script) : script_(std::move(script)) {}
  ~RecordingLoopback() override { script_->released = true; }

  const MixFormat& mix_format() const override { return script_->format; }

  Result<void> start() override {
    if (script_->start_error) return std::unexpected(*script_->start_error);
    script_->started = true;
    return {};
  }

  Result<uint32_t> next_packet_size() override {
    ++script_->polls;
    // While a packet is held, polling repeats its frame count instead of taking a new step.
    if (current_) return current_->frames;
    while (!script_->steps.empty()) {
      LoopbackStep step = std::move(script_->steps.front());
      script_->steps.pop_front();
      if (auto* action = std::get_if<std::function<void()>>(&step)) {
        (*action)();
        continue;
      }
      if (std::holds_alternative<NoPacket>(step)) return 0u;
      if (auto* failure = std::get_if<PacketFailure>(&step)) return std::unexpected(failure->error);
      current_ = std::get<ScriptedPacket>(std::move(step));
      return current_->frames;
    }
    if (script_->fail_when_done) return fail(ErrorKind::Other, "script done");
    return 0u;
  }

  Result<CapturePacket> get_buffer() override {
    // The error is taken out with exchange, so it fails only this call.
    if (script_->get_buffer_error) return std::unexpected(*std::exchange(script_->get_buffer_error, {}));
    if (!current_) return fail(ErrorKind::Other, "no packet");
    return CapturePacket{current_->bytes.empty() ? nullptr : current_->bytes.data(), current_->frames,
                         current_->silent};
  }

  Result<void> release_buffer(uint32_t frames) override {
    if (script_->release_buffer_error)
      return std::unexpected(*std::exchange(script_->release_buffer_error, {}));
    script_->released_frames.push_back(frames);
    current_.reset();
    return {};
  }

  void stop() override { script_->stopped = true; }

 private:
  std::shared_ptr<LoopbackScript> script_;
  std::optional<ScriptedPacket> current_;
};

template <typename T>
ScriptedPacket packet_of(uint16_t channels, const std::vector<T>& samples) {
  ScriptedPacket packet;
  // Frames are samples divided by channels: six float samples on two channels give 3 frames and 24
  // bytes.
  packet.frames = static_cast<uint32_t>(samples.size() / channels);
  packet.bytes.resize(samples.size() * sizeof(T));
  std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
  return packet;
}

}  // namespace

LoopbackOpener recording_loopback(std::shared_ptr<LoopbackScript> script) {
  return [script]() -> Result<LoopbackCapturePtr> {
    ++script->opens;
    if (script->open_error) return std::unexpected(*script->open_error);
    return std::make_unique<RecordingLoopback>(script);
  };
}

MixFormat float_format(uint32_t rate, uint16_t channels) {
  // Block align is bytes per frame: 4 bytes per float sample times channels.
  return {SampleEncoding::Float, 32, static_cast<uint16_t>(channels * 4), rate, channels};
}

MixFormat int16_format(uint32_t rate, uint16_t channels) {
  return {SampleEncoding::Integer, 16, static_cast<uint16_t>(channels * 2), rate, channels};
}

ScriptedPacket float_packet(uint16_t channels, const std::vector<float>& samples) {
  return packet_of(channels, samples);
}

ScriptedPacket int16_packet(uint16_t channels, const std::vector<int16_t>& samples) {
  return packet_of(channels, samples);
}

}  // namespace lf
