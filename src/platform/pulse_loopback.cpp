// The loopback capture on a PulseAudio (or PipeWire-Pulse) server: the monitor source of the default sink,
// recorded in the sink's own sample format, rate and channel map. The capture thread polls, so the client
// runs its main loop itself, without blocking, on each poll instead of keeping a thread of its own.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/loopback_capture.h"

namespace lf {
namespace {

using Clock = std::chrono::steady_clock;

// Connecting, asking for the sink and starting the record stream together stay well inside the
// stream's two-second wait for the format.
constexpr auto kSetupTime = std::chrono::milliseconds(1500);
// One poll delivers what arrived since the last one; the fragment matches the poll cycle.
constexpr pa_usec_t kFragmentUsec = 10 * PA_USEC_PER_MSEC;
// Main-loop dispatches per poll at most, so that a flood of events cannot hold the thread.
constexpr int kMaxDispatches = 256;

std::optional<MixFormat> mix_format_of(const pa_sample_spec& spec) {
  MixFormat format;
  format.sample_rate = spec.rate;
  format.channels = spec.channels;
  format.block_align = static_cast<uint16_t>(pa_frame_size(&spec));
  format.bits_per_sample = static_cast<uint16_t>(pa_sample_size(&spec) * 8);
  switch (spec.format) {
    case PA_SAMPLE_FLOAT32NE: format.encoding = SampleEncoding::Float; break;
    case PA_SAMPLE_S16NE:
    case PA_SAMPLE_S24NE:
    case PA_SAMPLE_S32NE: format.encoding = SampleEncoding::Integer; break;
    case PA_SAMPLE_S24_32NE:
      format.encoding = SampleEncoding::Integer;
      format.bits_per_sample = 24;  // 24 bits of a 32-bit container
      break;
    default: format.encoding = SampleEncoding::Other; break;
  }
  if (!pa_sample_spec_valid(&spec)) return std::nullopt;
  return format;
}

class PulseLoopback final : public LoopbackCapture {
 public:
  PulseLoopback() = default;
  PulseLoopback(const PulseLoopback&) = delete;
  PulseLoopback& operator=(const PulseLoopback&) = delete;

  ~PulseLoopback() override {
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  Result<void> open() {
    const auto deadline = Clock::now() + kSetupTime;
    loop_ = pa_mainloop_new();
    if (!loop_) return fail(ErrorKind::Other, "sound: no main loop");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Lanternfig");
    if (!context_) return fail(ErrorKind::Other, "sound: no client context");
    // No autospawn: a server started here would not carry the session's sound anyway.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return context_error();
    if (!run_until(deadline, [&] { return context_settled(); })) return context_error();
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return context_error();

    // The default sink's name, then its sample format and monitor.
    std::optional<std::string> sink;
    bool answered = false;
    struct ServerQuery {
      std::optional<std::string>* sink;
      bool* answered;
    } server_query{&sink, &answered};
    if (!finish(pa_context_get_server_info(
                    context_,
                    [](pa_context*, const pa_server_info* info, void* user) {
                      auto* q = static_cast<ServerQuery*>(user);
                      if (info && info->default_sink_name && *info->default_sink_name)
                        *q->sink = info->default_sink_name;
                      *q->answered = true;
                    },
                    &server_query),
                deadline, answered))
      return context_error();
    if (!sink) return fail(ErrorKind::NotFound, "sound: no default output");

    struct SinkQuery {
      PulseLoopback* self;
      bool found = false;
      bool done = false;
    } sink_query{this};
    if (!finish(pa_context_get_sink_info_by_name(
                    context_, sink->c_str(),
                    [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                      auto* q = static_cast<SinkQuery*>(user);
                      if (eol != 0) {
                        q->done = true;
                        return;
                      }
                      if (!info || q->found) return;
                      q->found = true;
                      q->self->spec_ = info->sample_spec;
                      q->self->map_ = info->channel_map;
                      if (info->monitor_source_name) q->self->monitor_ = info->monitor_source_name;
                    },
                    &sink_query),
                deadline, sink_query.done))
      return context_error();
    if (!sink_query.found || monitor_.empty()) return fail(ErrorKind::NotFound, "sound: no default output");
    const std::optional<MixFormat> format = mix_format_of(spec_);
    if (!format) return fail(ErrorKind::InvalidData, "sound: output has no usable format");
    format_ = *format;

    // The record stream, corked until start. It may not be moved: when the output goes away the server
    // would move it to another source, possibly a microphone; ending the sound is the safe outcome.
    stream_ = pa_stream_new(context_, "Loopback", &spec_, pa_channel_map_valid(&map_) ? &map_ : nullptr);
    if (!stream_) return context_error();
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec_));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, monitor_.c_str(), &attr, flags) < 0) return context_error();
    if (!run_until(deadline, [&] { return stream_settled(); })) return context_error();
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return context_error();
    return {};
  }

  const MixFormat& mix_format() const override { return format_; }

  Result<void> start() override {
    struct Cork {
      bool done = false;
      bool ok = false;
    } cork;
    if (!finish(pa_stream_cork(
                    stream_, 0,
                    [](pa_stream*, int success, void* user) {
                      auto* c = static_cast<Cork*>(user);
                      c->done = true;
                      c->ok = success != 0;
                    },
                    &cork),
                Clock::now() + kSetupTime, cork.done))
      return context_error();
    if (!cork.ok) return context_error();
    return {};
  }

  Result<uint32_t> next_packet_size() override {
    if (peeked_) return peeked_frames_;
    for (int i = 0; i < kMaxDispatches; ++i) {
      const int dispatched = pa_mainloop_iterate(loop_, 0, nullptr);
      if (dispatched < 0) return fail(ErrorKind::Other, "sound: main loop failed");
      if (dispatched == 0) break;
    }
    if (pa_context_get_state(context_) != PA_CONTEXT_READY || pa_stream_get_state(stream_) != PA_STREAM_READY)
      return fail(ErrorKind::UnexpectedEof, "sound: server connection lost");
    while (true) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0) return context_error();
      if (bytes == 0) return 0u;
      const uint32_t frames = static_cast<uint32_t>(bytes / format_.block_align);
      if (frames == 0) {
        // Less than a frame cannot be used; the server keeps fragments whole, so this is only a guard.
        if (pa_stream_drop(stream_) < 0) return context_error();
        continue;
      }
      peeked_ = true;
      peeked_data_ = static_cast<const uint8_t*>(data);  // null for a hole in the record
      peeked_frames_ = frames;
      return frames;
    }
  }

  Result<CapturePacket> get_buffer() override {
    if (!peeked_) return fail(ErrorKind::Other, "sound: no packet");
    return CapturePacket{peeked_data_, peeked_frames_, peeked_data_ == nullptr};
  }

  Result<void> release_buffer(uint32_t) override {
    if (!peeked_) return fail(ErrorKind::Other, "sound: no packet");
    peeked_ = false;
    if (pa_stream_drop(stream_) < 0) return context_error();
    return {};
  }

  void stop() override {
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
  }

 private:
  bool context_settled() const {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  }

  bool stream_settled() const {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  }

  std::unexpected<IoError> context_error() const {
    const int err = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
    if (err == PA_OK) return fail(ErrorKind::TimedOut, "sound: no answer from the sound server");
    return fail(err == PA_ERR_TIMEOUT ? ErrorKind::TimedOut : ErrorKind::Other,
                std::string("sound: ") + pa_strerror(err));
  }

  // Runs the main loop until the condition holds, the connection breaks or the deadline passes.
  template <typename Condition>
  bool run_until(Clock::time_point deadline, Condition done) {
    while (!done()) {
      if (!context_settled_good()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  bool context_settled_good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

  // Waits for an operation whose callback sets `done`.
  bool finish(pa_operation* op, Clock::time_point deadline, const bool& done) {
    if (!op) return false;
    const bool ok = run_until(deadline, [&] { return done; });
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  pa_channel_map map_{};
  std::string monitor_;
  MixFormat format_;

  bool peeked_ = false;
  const uint8_t* peeked_data_ = nullptr;
  uint32_t peeked_frames_ = 0;
};

}  // namespace

Result<LoopbackCapturePtr> open_default_loopback() {
  auto capture = std::make_unique<PulseLoopback>();
  if (Result<void> opened = capture->open(); !opened) return std::unexpected(opened.error());
  return capture;
}

}  // namespace lf
