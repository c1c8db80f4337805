/*
 * Runs one phone's live screen stream over its connection. stream_session checks permission and
 * opens the requested monitor, or falls back to the whole screen. It then opens the encoder and
 * sound link, sends StreamStarted and hands the connection to StreamLoop until the stream ends.
 * Each loop iteration drains sound, captures a picture from the duplication or a still shot,
 * encodes it and sends its samples in chunks, then the pointer position, all buffered and flushed
 * together. Everything desktop-facing goes through StreamEnvironment.
 */
#include "stream/stream_session.h"

#include <algorithm>
#include <string>
#include <thread>

#include "protocol/frame.h"
#include "protocol/wire.h"
#include "screen/nv12.h"
#include "store/log.h"
#include "stream/audio_capture.h"
#include "stream/h264_encoder.h"
#include "stream/stream_params.h"

namespace lf {
namespace {

using namespace std::chrono_literals;

// An unchanged picture is encoded again, as a key frame, once this long has passed since the last
// encode.
constexpr auto kRefreshAfter = 1s;
// Also the interval for rereading the configuration to see whether screen sharing was turned off.
constexpr auto kPermissionEvery = 1s;
// Wait between attempts to reopen a lost duplication; still shots fill the gap.
constexpr auto kRetryEvery = 500ms;
// Longest single sleep, so sound keeps draining while the loop waits for its deadline.
constexpr auto kSleepSlice = 5ms;
// Longest wait for the sound thread's format before the stream starts without one.
constexpr auto kFormatWait = 2s;
// Acquiring barely blocks; the loop's own deadline does the pacing.
constexpr uint32_t kAcquireTimeoutMs = 1;

bool screen_allowed(SharedState& shared) {
  std::lock_guard lock(shared.state_lock);
  return shared.state.config.allow_screen;
}

// A display whose connection broke never comes back: the stream ends, rather than showing its
// last picture as live.
std::unexpected<IoError> display_lost() {
  return fail(ErrorKind::Other, "display lost");
}

Result<void> refuse(ByteStream& stream, uint8_t reason) {
  return write_frame(stream, MessageKind::ScreenRefused, std::span(&reason, 1));
}

// Frames go out through one buffer that lives as long as the stream, without a flush each: the
// loop's flush marks the end of an iteration.
class FrameWriter {
 public:
  explicit FrameWriter(ByteStream& stream) : stream_(stream) {}

  // Emptied for the fixed fields of the next frame.
  WireWriter& fields() {
    fields_.buffer().clear();
    return fields_;
  }
  // The payload is `head` followed by `body`, packed in place.
  Result<void> write(uint8_t kind, std::span<const uint8_t> head, std::span<const uint8_t> body = {}) {
    // Checked before anything is packed, so an oversized frame leaves the stream untouched.
    if (head.size() + body.size() > kMaxPayload) return fail(ErrorKind::InvalidInput, "frame too long");
    const std::span<uint8_t> payload = frame_.start(kind, head.size() + body.size());
    // The inner copy returns where head ended, so body lands right after it.
    std::ranges::copy(body, std::ranges::copy(head, payload.begin()).out);
    return frame_.send(stream_);
  }
  Result<void> flush() { return stream_.flush(); }

 private:
  ByteStream& stream_;
  FrameBuffer frame_;
  // Holds a frame's fixed fields; a video chunk header takes 9 bytes.
  WireWriter fields_{16};
};

class StreamLoop {
 public:
  StreamLoop(ByteStream& stream, SharedState& shared, const StreamEnvironment& env, H264Encoder& encoder,
             std::optional<MonitorCapture>& capture, SampleReceiver& samples)
      : out_(stream), shared_(shared), env_(env), encoder_(encoder), capture_(capture), samples_(samples) {}

  struct Source {
    unsigned index = 0;
    unsigned count = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };

  // Returns success when the monitor set changed. It returns the refusal's write result when
  // screen sharing is turned off, and otherwise ends only on an error.
  Result<void> run(const Source& source, OutputSize size, uint32_t interval_ms) {
    source_ = source;
    size_ = size;
    const auto interval = std::chrono::milliseconds(interval_ms);
    const MonoInstant start = env_.now();
    MonoInstant deadline = start;
    retry_at_ = start;
    // Ten seconds back, so the first iteration with a picture already counts as a refresh.
    MonoInstant last_encode = start - 10s;
    MonoInstant permission_checked = start;
    bool first = true;
    bool have_frame = false;
    uint32_t frame_number = 0;
    // With these starting values, the first position is sent unless the pointer sits in the
    // bottom-right corner.
    uint16_t last_x = 65535;
    uint16_t last_y = 65535;

    for (;;) {
      if (auto r = drain_sound(); !r) return r;

      const MonoInstant now = env_.now();
      // Before the deadline the loop only sleeps, at most 5 ms per slice, and drains sound again
      // each time round.
      if (now < deadline) {
        env_.sleep(std::min<MonoClock::duration>(deadline - now, kSleepSlice));
        continue;
      }
      // The next deadline counts from now, not from the old one, so a late iteration shifts the
      // later ones instead of catching up.
      deadline = now + interval;

      auto captured = capture(now);
      if (!captured) return std::unexpected(captured.error());
      if (*captured == Outcome::Ended) return {};
      const bool fresh = *captured == Outcome::NewPicture;

      // Once a first picture exists, an iteration without a new one still re-encodes the held NV12
      // after a second.
      if (fresh || have_frame) {
        const bool refresh = env_.now() - last_encode > kRefreshAfter;
        have_frame = true;
        if (fresh || refresh) {
          // The first encode and every refresh ask for a key frame, so that picture can be decoded
          // on its own.
          if (first || refresh) force_key_frame(encoder_);
          encoded_.clear();
          if (auto r = encode_frame(encoder_, nv12_, encoded_); !r) {
            return std::unexpected(hresult_to_io_error(r.error()));
          }
          for (const EncodedSample& sample : encoded_) {
            // Frame numbers count samples over the whole stream, starting at 1.
            ++frame_number;
            if (auto r = send_sample(frame_number, sample); !r) return r;
          }
          last_encode = env_.now();
          first = false;
        }
      }

      // Runs on every iteration, picture or not; an unchanged position is skipped inside.
      if (auto r = send_cursor(last_x, last_y); !r) return r;
      // The iteration's single flush pushes sound, video and cursor frames out together.
      if (auto r = out_.flush(); !r) return r;

      const MonoInstant checked = env_.now();
      if (checked - permission_checked > kPermissionEvery) {
        permission_checked = checked;
        // Screen sharing turned off mid-stream ends it with a ScreenTurnedOff refusal.
        if (!screen_allowed(shared_)) return refuse_now();
      }
    }
  }

 private:
  enum class Outcome { NewPicture, NoPicture, Ended };

  Result<void> refuse_now() {
    const uint8_t reason = ScreenRefusal::ScreenTurnedOff;
    return out_.write(MessageKind::ScreenRefused, std::span(&reason, 1));
  }

  Result<void> drain_sound() {
    for (;;) {
      SampleReceived got = samples_.try_receive();
      if (got.status != ReceiveStatus::Message) return {};
      if (auto r = out_.write(MessageKind::AudioChunk, got.piece); !r) return r;
    }
  }

  Result<Outcome> capture(MonoInstant now) {
    // With an open duplication every picture comes from it. Otherwise still shots stand in until
    // the next reopen attempt.
    if (capture_) return duplicate(now);
    if (now < retry_at_) return still();
    auto reopened = env_.open_capture(static_cast<uint8_t>(source_.index));
    retry_at_ = now + kRetryEvery;
    // A lost display ends the stream. Any other reopen failure falls back to a still shot and
    // tries again 500 ms later.
    if (!reopened) return reopened.error().code == hr::kDisplayLost ? display_lost() : still();
    // The reopened capture must match the monitor index, count and size seen at the start.
    if (reopened->index != source_.index || reopened->count != source_.count ||
        static_cast<uint32_t>(reopened->rect.width) != source_.width ||
        static_cast<uint32_t>(reopened->rect.height) != source_.height) {
      // Another monitor set: the phone must start again; it sees the connection end.
      close_monitor_capture(*reopened);
      return Outcome::Ended;
    }
    capture_ = std::move(*reopened);
    return duplicate(now);
  }

  Result<Outcome> duplicate(MonoInstant now) {
    auto frame = acquire_frame(*capture_, kAcquireTimeoutMs);
    if (!frame) {
      // Any other acquire failure closes the duplication and uses still shots until the retry
      // time.
      if (frame.error().code == hr::kDisplayLost) return display_lost();
      close_monitor_capture(*capture_);
      capture_.reset();
      retry_at_ = now + kRetryEvery;
      return still();
    }
    // Nothing changed within the time-out, so the held NV12 stays as it was.
    if (!*frame) return Outcome::NoPicture;
    // Scaled from the lent picture in place; the NV12 buffer keeps it for the refresh.
    bgra_to_nv12(**frame, size_.width, size_.height, nv12_);
    return Outcome::NewPicture;
  }

  // The primary screen, whatever monitor was asked for.
  Result<Outcome> still() {
    // Sizes are clamped to fit the still capture's 16-bit arguments.
    auto shot = env_.capture_still(static_cast<uint16_t>(std::min<uint32_t>(size_.width, 65535)),
                                   static_cast<uint16_t>(std::min<uint32_t>(size_.height, 65535)));
    // A failed or empty shot counts as no new picture, not as an error.
    if (!shot || shot->width == 0 || shot->height == 0) return Outcome::NoPicture;
    bgra_to_nv12(shot->pixels, shot->width, shot->height, size_.width, size_.height, nv12_);
    return Outcome::NewPicture;
  }

  Result<void> send_sample(uint32_t frame_number, const EncodedSample& sample) {
    const size_t total = sample.bytes.size();
    // Ceiling division: a sample of two and a half chunks goes out as three pieces, each header
    // giving its index and the count 3. An empty sample sends nothing.
    const size_t pieces = (total + kChunkSize - 1) / kChunkSize;
    for (size_t i = 0; i < pieces; ++i) {
      const size_t offset = i * kChunkSize;
      const size_t n = std::min(kChunkSize, total - offset);
      WireWriter& head = out_.fields();
      // Header order: frame number, piece index, piece count, then the key flag.
      head.u32(frame_number).u16(static_cast<uint16_t>(i)).u16(static_cast<uint16_t>(pieces));
      head.u8(sample.key ? 1 : 0);
      const auto piece = std::span(sample.bytes).subspan(offset, n);
      if (auto r = out_.write(MessageKind::VideoChunk, head.buffer(), piece); !r) return r;
    }
    return {};
  }

  Result<void> send_cursor(uint16_t& last_x, uint16_t& last_y) {
    MonitorRect rect;
    // Uses the streamed monitor's rectangle when one is set, else the whole primary screen from
    // the system metrics.
    if (auto slot = streamed_monitor()) {
      rect = *slot;
    } else {
      rect = MonitorRect{0, 0, env_.input->system_metric(Metric::CxScreen),
                         env_.input->system_metric(Metric::CyScreen)};
    }
    const std::optional<Point> pointer = env_.input->cursor_pos();
    // Without a pointer position nothing is sent and the last position is kept.
    if (!pointer) return {};
    const uint16_t x = cursor_axis(pointer->x, rect.left, rect.width);
    const uint16_t y = cursor_axis(pointer->y, rect.top, rect.height);
    if (x == last_x && y == last_y) return {};
    if (auto r = out_.write(MessageKind::CursorPosition, out_.fields().u16(x).u16(y).buffer()); !r) return r;
    // The position is remembered only once it has been written.
    last_x = x;
    last_y = y;
    return {};
  }

  FrameWriter out_;
  SharedState& shared_;
  const StreamEnvironment& env_;
  H264Encoder& encoder_;
  std::optional<MonitorCapture>& capture_;
  SampleReceiver& samples_;
  Source source_;
  OutputSize size_;
  MonoInstant retry_at_{};
  std::vector<uint8_t> nv12_;
  EncodedSamples encoded_;
};

}  // namespace

StreamEnvironment desktop_stream_environment() {
  StreamEnvironment env;
  env.now = [] { return MonoClock::now(); };
  env.sleep = [](MonoClock::duration d) { std::this_thread::sleep_for(d); };
  env.open_capture = [](uint8_t monitor) { return open_monitor_capture(desktop_duplication(), monitor); };
  env.capture_still = [](uint16_t w, uint16_t h) { return capture_screen(w, h); };
  env.input = &desktop_input();
  env.transform = [] { return open_h264_transform(); };
  env.start_sound = [](SoundThreadEnds ends) {
    // A thread that cannot start drops the ends: the stream goes on without sound.
    (void)start_audio_capture(std::move(ends));
  };
  return env;
}

Result<void> stream_session(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                            const StreamRequest& request) {
  return stream_session(stream, shared, phone_name, request, desktop_stream_environment());
}

Result<void> stream_session(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                            const StreamRequest& request, const StreamEnvironment& env) {
  // Refused before any capture or encoder is opened.
  if (!screen_allowed(shared)) return refuse(stream, ScreenRefusal::ScreenTurnedOff);
  // Media and DPI set-up of the thread: nothing to do on X11.
  const StreamRates rates = stream_rates(request);

  std::optional<MonitorCapture> capture;
  StreamLoop::Source source;
  // A failed open is not fatal: the stream runs on still shots, sized by the screen metrics.
  if (auto opened = env.open_capture(request.monitor)) {
    capture = std::move(*opened);
    source = {capture->index, capture->count, static_cast<uint32_t>(std::max(capture->rect.width, 0)),
              static_cast<uint32_t>(std::max(capture->rect.height, 0))};
    set_streamed_monitor(capture->rect);
  } else {
    const int32_t cx = env.input->system_metric(Metric::CxScreen);
    const int32_t cy = env.input->system_metric(Metric::CyScreen);
    if (cx < 1 || cy < 1) return fail(ErrorKind::Other, "no screen");
    // Index 0 of 1, sized as the whole screen.
    source = {0, 1, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)};
    set_streamed_monitor(std::nullopt);
  }
  const OutputSize size = output_size(source.width, source.height, request);

  // Opened at the output size, not the source size.
  auto encoder = open_h264_encoder(env.transform, size.width, size.height, rates.fps, rates.kbps);
  if (!encoder) {
    log_line(shared, "H.264: " + hresult_to_io_error(encoder.error()).text);
    // The phone is told the screen is unavailable and that write's result is returned. The capture
    // and the streamed monitor are released first.
    auto written = refuse(stream, ScreenRefusal::ScreenUnavailable);
    if (capture) close_monitor_capture(*capture);
    set_streamed_monitor(std::nullopt);
    return written;
  }

  SoundLink link = make_sound_link();
  std::optional<SoundThreadEnds> held_ends;
  // Without sound, no format is sent and the thread's ends are held here until teardown, so the
  // link stays whole with no sound thread.
  if (request.sound) {
    env.start_sound(std::move(link.thread));
  } else {
    link.thread.formats.send(std::nullopt);
    held_ends = std::move(link.thread);
  }
  AudioFormat format;
  const FormatReceived received =
      link.stream.formats.receive_until(std::chrono::steady_clock::now() + kFormatWait);
  // On any other status the format stays default-constructed. A zero sample rate is logged as
  // having no sound.
  if (received.status == FormatWait::Format) format = received.format;

  Result<void> result;
  {
    StreamLoop loop(stream, shared, env, *encoder, capture, link.stream.samples);
    // 11 bytes: width, height, sample rate, channels, monitor count and monitor index.
    WireWriter started(11);
    started.u16(static_cast<uint16_t>(size.width)).u16(static_cast<uint16_t>(size.height));
    started.u32(format.sample_rate).u8(static_cast<uint8_t>(format.channels));
    started.u8(static_cast<uint8_t>(source.count)).u8(static_cast<uint8_t>(source.index));
    // Written directly on the stream, before the loop's writer sends anything.
    result = write_frame(stream, MessageKind::StreamStarted, started.buffer());
    if (result) {
      const bool spanish = spanish_ui();
      const std::string sound = format.sample_rate == 0 ? "" : spanish ? ", con sonido" : ", with sound";
      const std::string numbers = std::to_string(source.index + 1) + (spanish ? " de " : " of ") +
                                  std::to_string(source.count) + (spanish ? " en vídeo (" : " as video (") +
                                  std::to_string(size.width) + "x" + std::to_string(size.height) + ", " +
                                  std::to_string(rates.fps) + " fps" + sound + ")";
      log_line(shared, spanish ? "«" + phone_name + "» ve la pantalla " + numbers
                               : "“" + phone_name + "” is watching screen " + numbers);
      // The loop's result becomes the session's; a failed StreamStarted skips the loop.
      result = loop.run(source, size, rates.interval_ms);
    }
    // The loop's buffers and encoded list go first.
  }
  // Teardown order: the sound thread is told to stop, the streamed monitor is cleared, and the
  // link and any held ends are dropped. Then the encoder goes, and last the capture.
  link.stream.stop->store(true);
  set_streamed_monitor(std::nullopt);
  link = SoundLink{};
  held_ends.reset();
  // Replacing the expected value destroys the encoder and its transform, dropping pending output,
  // before the capture closes.
  encoder = std::unexpected(PlatformError{});
  if (capture) close_monitor_capture(*capture);
  return result;
}

}  // namespace lf
