// The stream loop through fakes: scripted duplication, an echoing encoder, a fake clock.

#include "stream/stream_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <string_view>

#include "platform/recording_duplication.h"
#include "platform/recording_input.h"
#include "protocol/frame.h"
#include "protocol/wire.h"
#include "screen/nv12.h"
#include "store/log.h"
#include "stream/streamed_monitor.h"

namespace lf {
namespace {

using namespace std::chrono_literals;

// Keeps every frame written, with the fake time it was written at.
class FrameStream final : public ByteStream {
 public:
  // A reassembled frame: its kind byte, the bytes after it, and the fake time at which its last
  // byte arrived.
  struct Written {
    uint8_t kind;
    std::vector<uint8_t> payload;
    MonoInstant at;
  };

  // Keeps a reference to the fixture's clock, so the clock must outlive the stream; each frame is
  // stamped with the time current at the write that completed it.
  explicit FrameStream(const MonoInstant& clock) : clock_(clock) {}

  // The session gets nothing to read from this stream.
  Result<size_t> read_some(std::span<uint8_t>) override { return size_t{0}; }
  // Splits the written bytes into frames: a little-endian 16-bit length, then that many bytes, the
  // first being the kind. For example 05 00 K a b c d is kind K with payload abcd. An incomplete
  // frame waits in pending_ until later writes complete it; once fail_writes is set every write
  // fails with a text the tests compare against.
  Result<size_t> write_some(std::span<const uint8_t> data) override {
    if (fail_writes) return fail(ErrorKind::Other, "Broken pipe (os error 32)");
    pending_.insert(pending_.end(), data.begin(), data.end());
    while (pending_.size() >= 2) {
      const size_t len = pending_[0] | (pending_[1] << 8);
      if (pending_.size() < len + 2) break;
      frames.push_back({pending_[2], {pending_.begin() + 3, pending_.begin() + 2 + len}, clock_});
      pending_.erase(pending_.begin(), pending_.begin() + 2 + len);
    }
    return data.size();
  }
  Result<void> flush() override { return {}; }

  // Returns copies of the frames of one kind, in the order they were written.
  std::vector<Written> of(uint8_t kind) const {
    std::vector<Written> out;
    for (const auto& f : frames)
      if (f.kind == kind) out.push_back(f);
    return out;
  }

  bool fail_writes = false;
  std::vector<Written> frames;

 private:
  const MonoInstant& clock_;
  std::vector<uint8_t> pending_;
};

// What the echoing encoder saw; outlives the encoder.
struct EncoderLog {
  struct Input {
    int64_t sample_time;
    MonoInstant at;
    bool forced;
    size_t picture;  // hash of the NV12 bytes
  };
  std::vector<Input> inputs;
  // Each output sample takes its size from the front of this queue; with the queue empty every
  // sample is 100 bytes.
  std::deque<size_t> sizes;  // bytes of each output sample; 100 once empty
};

// Equal byte sequences give equal hashes, so pictures can be compared without keeping their bytes.
size_t picture_hash(std::span<const uint8_t> bytes) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// One sample per picture; key when a key frame was asked for.
class EchoTransform final : public H264Transform, public CodecSettings {
 public:
  // The log is shared with the fixture so inputs stay readable after the session destroys the
  // transform; the clock reference stamps each input.
  EchoTransform(std::shared_ptr<EncoderLog> log, const MonoInstant& clock)
      : log_(std::move(log)), clock_(clock) {}
  // Hands back this object as the settings, so a key-frame request from the session reaches
  // set_value below.
  CodecSettings* codec_settings() override { return this; }
  // Only ForceKeyFrame has an effect: it marks the next output as a key frame. Every other
  // property is accepted and ignored.
  HResult<void> set_value(CodecProperty p, CodecValue) override {
    if (p == CodecProperty::ForceKeyFrame) forced_ = true;
    return {};
  }
  HResult<void> set_output_type(const MediaType&) override { return {}; }
  HResult<void> set_input_type(const MediaType&) override { return {}; }
  HResult<OutputStreamInfo> output_stream_info() override { return OutputStreamInfo{}; }
  HResult<MediaType> output_current_type() override { return MediaType{}; }
  HResult<MediaType> output_available_type(uint32_t) override { return MediaType{}; }
  HResult<void> process_message(TransformMessage, uintptr_t) override { return {}; }
  // Records the sample time, the fake time, whether a key frame is pending and the picture hash;
  // each input makes exactly one output available.
  HResult<void> process_input(std::span<const uint8_t> picture, int64_t time, int64_t) override {
    log_->inputs.push_back({time, clock_, forced_, picture_hash(picture)});
    pending_ = true;
    return {};
  }
  // Without a pending input it answers kNeedMoreInput. Otherwise it fills the sample with the
  // input count as a byte, marks it clean when a key frame was asked for since the last output,
  // and clears that request.
  HResult<void> process_output(OutputSample& out) override {
    if (!pending_) return hr_fail(hr::kNeedMoreInput, "");
    pending_ = false;
    size_t n = 100;
    if (!log_->sizes.empty()) {
      n = log_->sizes.front();
      log_->sizes.pop_front();
    }
    out.bytes.assign(n, static_cast<uint8_t>(log_->inputs.size()));
    out.clean_point = forced_ ? 1u : 0u;
    forced_ = false;
    return {};
  }

 private:
  std::shared_ptr<EncoderLog> log_;
  const MonoInstant& clock_;
  bool forced_ = false;
  bool pending_ = false;
};

// Drives stream_session entirely on fake time: the clock moves only when the session sleeps, and
// each sleep calls on_time, which is how tests change the world mid-stream.
class StreamLoopTest : public ::testing::Test {
 protected:
  // Defaults: one 1920x1080 monitor, a 1280x720 box, 30 fps and 8000 kbps.
  StreamLoopTest() {
    backend.script->monitors = {{0, 0, 1920, 1080}};
    request.max_width = 1280;
    request.max_height = 720;
    request.fps = 30;
    request.bitrate_kbps = 8000;
  }

  // Each hook records when it was called, relative to start, before acting; capture_still returns
  // a mid-grey BGRA picture clipped to 1920x1080, or nothing when still_works is off; transform
  // fails with encoder_failure when one is set.
  StreamEnvironment environment() {
    StreamEnvironment env;
    env.now = [this] { return clock; };
    env.sleep = [this](MonoClock::duration d) {
      clock += d;
      if (on_time) on_time(clock - start);
    };
    env.open_capture = [this](uint8_t monitor) {
      opens.push_back(clock - start);
      return open_monitor_capture(backend, monitor);
    };
    env.capture_still = [this](uint16_t w, uint16_t h) -> std::optional<ScreenCapture> {
      stills.push_back(clock - start);
      if (!still_works) return std::nullopt;
      ScreenCapture shot;
      shot.width = std::min<uint32_t>(w, 1920);
      shot.height = std::min<uint32_t>(h, 1080);
      shot.pixels.assign(size_t{shot.width} * shot.height * 4, 0x80);
      return shot;
    };
    env.input = &input;
    env.transform = [this]() -> HResult<H264TransformPtr> {
      if (encoder_failure) return std::unexpected(*encoder_failure);
      return H264TransformPtr(new EchoTransform(encoder, clock));
    };
    env.start_sound = [this](SoundThreadEnds ends) {
      if (sound) sound(std::move(ends));
    };
    return env;
  }

  // Turns screen permission on and resets start, so a test can call it again after earlier runs
  // have advanced the clock.
  Result<void> run() {
    allow(true);
    start = clock;
    return stream_session(stream, shared, "Pixel", request, environment());
  }

  // Changes the permission under state_lock, the lock that guards shared.state.
  void allow(bool on) {
    std::lock_guard lock(shared.state_lock);
    shared.state.config.allow_screen = on;
  }

  // Ends the stream (permission off) once the fake time passes `after`.
  void stop_at(MonoClock::duration after) {
    // Permission is turned off at the first sleep after `after`; the session notices it only on
    // its next check.
    on_time = [this, after](MonoClock::duration t) {
      if (t > after) allow(false);
    };
  }

  struct Chunk {
    uint32_t number;
    uint16_t index, count;
    uint8_t key;
    size_t bytes;
    MonoClock::duration at;
  };
  // Decodes each VideoChunk header: picture number, piece index, piece count and key flag; bytes
  // is whatever remains, the piece's data.
  std::vector<Chunk> chunks() const {
    std::vector<Chunk> out;
    for (const auto& f : stream.of(MessageKind::VideoChunk)) {
      WireReader r(f.payload);
      // The reads happen in written order because a braced initializer list evaluates its elements
      // left to right.
      Chunk c{*r.u32(), *r.u16(), *r.u16(), *r.u8(), r.remaining(), f.at - start};
      out.push_back(c);
    }
    return out;
  }

  // Declared before stream, so the clock exists when stream binds its reference to it; members are
  // initialized in declaration order.
  MonoInstant clock = MonoInstant{} + 1000s;
  MonoInstant start{};
  FrameStream stream{clock};
  SharedState shared;
  StreamRequest request;
  RecordingDuplicationBackend backend;
  RecordingInput input;
  std::shared_ptr<EncoderLog> encoder = std::make_shared<EncoderLog>();
  std::optional<PlatformError> encoder_failure;
  bool still_works = true;
  std::function<void(SoundThreadEnds)> sound;
  std::function<void(MonoClock::duration)> on_time;
  std::vector<MonoClock::duration> opens;
  std::vector<MonoClock::duration> stills;
};

// Expected StreamStarted payload: output size, sound rate and channels (0 without sound), monitor
// count and chosen index.
std::vector<uint8_t> started(uint16_t w, uint16_t h, uint32_t rate, uint8_t channels, uint8_t count,
                             uint8_t index) {
  WireWriter p;
  p.u16(w).u16(h).u32(rate).u8(channels).u8(count).u8(index);
  return p.take();
}

// Only one picture is scripted, so after the first the session gets nothing new and must resend
// the kept picture as a key frame about once a second.
TEST_F(StreamLoopTest, StillScreenSendsAKeyFrameOnlyAfterEachSecond) {
  backend.script->frames = {ScriptedFrame::picture(1920, 1080, 10)};
  stop_at(3500ms);
  ASSERT_TRUE(run());

  ASSERT_GE(stream.frames.size(), 2u);
  EXPECT_EQ(stream.frames.front().kind, MessageKind::StreamStarted);
  EXPECT_EQ(stream.frames.front().payload, started(1280, 720, 0, 0, 1, 0));
  EXPECT_EQ(stream.frames.back().kind, MessageKind::ScreenRefused);
  EXPECT_EQ(stream.frames.back().payload, std::vector<uint8_t>{ScreenRefusal::ScreenTurnedOff});
  EXPECT_EQ(shared.log_lines.back(), spanish_ui()
                                         ? "«Pixel» ve la pantalla 1 de 1 en vídeo (1280x720, 30 fps)"
                                         : "“Pixel” is watching screen 1 of 1 as video (1280x720, 30 fps)");

  // The first picture, then the same picture again as a key frame just after every second, kept by
  // the stream although the duplication took its own back at the next acquire.
  std::vector<uint8_t> shade(size_t{1920} * 1080 * 4, 10);
  std::vector<uint8_t> want;
  // The expected NV12 picture, scaled from 1920x1080 to the 1280x720 output, so each input's hash
  // can be compared with it.
  bgra_to_nv12(shade, 1920, 1080, 1280, 720, want);
  const auto& in = encoder->inputs;
  ASSERT_GE(in.size(), 4u);
  ASSERT_LE(in.size(), 5u);
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(in[i].picture, picture_hash(want)) << i;
    EXPECT_TRUE(in[i].forced) << i;
    // Sample times step by 333333 per picture, which is 10,000,000 / 30 rounded down.
    EXPECT_EQ(in[i].sample_time, static_cast<int64_t>(i) * 333333) << "sample time counts pictures";
    if (i == 0) continue;
    // Each resend comes after more than one second and within one 40 ms frame slot beyond it.
    const auto gap = in[i].at - in[i - 1].at;
    EXPECT_GT(gap, 1s) << i;
    EXPECT_LE(gap, 1s + 40ms) << i;
  }
  const auto sent = chunks();
  ASSERT_EQ(sent.size(), in.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    // Picture numbers start at 1 and rise by one per encoded picture.
    EXPECT_EQ(sent[i].number, i + 1);
    EXPECT_EQ(sent[i].key, 1);
  }
  // The stream ends within a second and one frame of the switch.
  EXPECT_LE(stream.frames.back().at - start, 3500ms + 1s + 40ms);
  EXPECT_EQ(streamed_monitor(), std::nullopt);
  EXPECT_EQ(backend.script->open_now, 0u);
  // Asked every frame interval with a 1 ms time-out; the pacing never catches up.
  EXPECT_EQ(backend.script->timeouts.front(), 1u);
  const double ran_ms = std::chrono::duration<double, std::milli>(stream.frames.back().at - start).count();
  // For example a run of about 4500 ms gives about 4500 / 33 = 136 acquires, and the count must
  // lie within 2 of that.
  EXPECT_NEAR(static_cast<double>(backend.script->acquires), ran_ms / 33, 2);
}

TEST_F(StreamLoopTest, NewPicturesAreNumberedAndCutIntoChunks) {
  for (int i = 0; i < 5; ++i)
    backend.script->frames.push_back(ScriptedFrame::picture(1920, 1080, uint8_t(i)));
  // 9000 bytes: three pieces; 0 bytes: a number but nothing sent; 4000: exactly one piece.
  encoder->sizes = {9000, 0, 4000, 4001, 1};
  // Five new pictures at 33 ms each fit well inside 500 ms.
  stop_at(500ms);
  ASSERT_TRUE(run());

  const auto sent = chunks();
  struct Want {
    uint32_t number;
    uint16_t index, count;
    uint8_t key;
    size_t bytes;
  };
  // Pieces hold at most 4000 bytes, and the count is the size divided by 4000, rounded up: 9000
  // gives 4000 + 4000 + 1000 and 4001 gives 4000 + 1. Picture 2 has 0 bytes, so its number is used
  // but no chunk appears. Only picture 1 is a key frame.
  const Want want[] = {{1, 0, 3, 1, 4000}, {1, 1, 3, 1, 4000}, {1, 2, 3, 1, 1000}, {3, 0, 1, 0, 4000},
                       {4, 0, 2, 0, 4000}, {4, 1, 2, 0, 1},    {5, 0, 1, 0, 1}};
  ASSERT_EQ(sent.size(), std::size(want));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].number, want[i].number) << i;
    EXPECT_EQ(sent[i].index, want[i].index) << i;
    EXPECT_EQ(sent[i].count, want[i].count) << i;
    EXPECT_EQ(sent[i].key, want[i].key) << i;
    EXPECT_EQ(sent[i].bytes, want[i].bytes) << i;
  }
  // One encode per frame interval, each only for a new picture.
  ASSERT_EQ(encoder->inputs.size(), 5u);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_FALSE(encoder->inputs[i].forced);
    // Consecutive encodes are at least one 33 ms frame interval apart and less than 38 ms apart.
    EXPECT_GE(encoder->inputs[i].at - encoder->inputs[i - 1].at, 33ms);
    EXPECT_LT(encoder->inputs[i].at - encoder->inputs[i - 1].at, 38ms);
  }
}

// Monitor 1 in monitor_order is the 1280x1024 one; fitting it into 1280x720 gives 720 * 1280 /
// 1024 = 900, so the stream starts at 900x720 with count 2 and index 1.
TEST_F(StreamLoopTest, LostDuplicationFallsBackAndAChangedMonitorSetEndsTheStream) {
  backend.script->monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  request.monitor = 1;
  backend.script->frames = {ScriptedFrame::picture(1280, 1024, 1), ScriptedFrame::nothing(),
                            ScriptedFrame::failure()};
  std::optional<MonitorRect> slot_in_fallback;
  // At the first sleep past 300 ms, during the fallback, it records the published slot and then
  // removes the streamed monitor, so the next re-open finds a different monitor set.
  on_time = [&](MonoClock::duration t) {
    if (t > 300ms && !slot_in_fallback) {
      slot_in_fallback = streamed_monitor();
      // The retry finds the right monitor unplugged.
      backend.script->monitors = {{0, 0, 1920, 1080}};
    }
    if (t > 5s) allow(false);  // not reached
  };
  ASSERT_TRUE(run());

  EXPECT_EQ(stream.frames.front().payload, started(900, 720, 0, 0, 2, 1));
  // Lost at the third frame (~66 ms): still captures from then on, one re-open 500 ms later.
  ASSERT_EQ(opens.size(), 2u);
  // The failure comes at the third acquire, about 66 ms in, and the single re-open follows about
  // 500 ms later.
  EXPECT_GE(opens[1], 560ms);
  EXPECT_LE(opens[1], 600ms);
  ASSERT_FALSE(stills.empty());
  EXPECT_GE(stills.front(), 60ms);
  EXPECT_LE(stills.front(), 70ms);
  EXPECT_EQ(slot_in_fallback, (MonitorRect{1920, 0, 1280, 1024}));
  // Every fallback picture was encoded; the end sends nothing.
  EXPECT_EQ(encoder->inputs.size(), 1 + stills.size());
  // The stream ends after its last chunk without a refusal frame.
  EXPECT_EQ(stream.frames.back().kind, MessageKind::VideoChunk);
  EXPECT_EQ(streamed_monitor(), std::nullopt);
  EXPECT_EQ(backend.script->open_now, 0u);
}

TEST_F(StreamLoopTest, FallbackRetriesUntilTheSameMonitorIsBack) {
  // Duplication fails at the first acquire and stills return nothing, so the session has no
  // picture at all while it waits.
  backend.script->frames = {ScriptedFrame::failure()};
  still_works = false;
  on_time = [&](MonoClock::duration t) {
    // Re-opens before 1200 ms are refused, so the ones at about 500 ms and 1000 ms fail and the
    // one at about 1500 ms succeeds.
    backend.script->duplicate_failure = t < 1200ms ? std::optional(hr::kDxgiAccessLost) : std::nullopt;
    if (t > 2500ms) allow(false);
  };
  ASSERT_TRUE(run());
  // Retries at 500 ms steps; the third (1.5 s) succeeds and duplication goes on.
  ASSERT_EQ(opens.size(), 4u);
  EXPECT_EQ(backend.script->opened.size(), 2u);
  // More than 20 acquires show duplication running again after the successful re-open.
  EXPECT_GT(backend.script->acquires, 20u);
  // No picture at all until then: nothing encoded, no refresh of a picture never had.
  EXPECT_TRUE(encoder->inputs.empty());
  EXPECT_EQ(stream.frames.back().payload, std::vector<uint8_t>{ScreenRefusal::ScreenTurnedOff});
}

// A display whose connection broke ends the stream like a failed write, whether the duplication
// or its re-open finds out; a changed screen before that still falls back to still captures.
TEST_F(StreamLoopTest, ALostDisplayEndsTheStreamAsAFailedWrite) {
  struct Case {
    const char* name;
    std::deque<ScriptedFrame> frames;
    bool reopen_finds_it;
    MonoClock::duration ends_after;
  };
  // First case: the display is lost at the third acquire, about 66 ms in. Second case: access is
  // lost at the second acquire, about 33 ms in, and the re-open about 500 ms later, near 533 ms,
  // finds the display lost.
  const Case cases[] = {
      {"while duplicating",
       {ScriptedFrame::picture(1920, 1080, 1), ScriptedFrame::nothing(),
        ScriptedFrame::failure(hr::kDisplayLost)},
       false,
       66ms},
      {"at the re-open after a fallback",
       {ScriptedFrame::picture(1920, 1080, 1), ScriptedFrame::failure(hr::kDxgiAccessLost)},
       true,
       533ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture persists across cases, so recorded frames, calls and the backend failure are
    // cleared; run() resets start.
    stream.frames.clear();
    stills.clear();
    opens.clear();
    backend.script->frames = c.frames;
    backend.script->duplicate_failure.reset();
    // Captures the case by reference, which stays valid for the whole run of this iteration.
    on_time = [&](MonoClock::duration t) {
      if (c.reopen_finds_it) backend.script->duplicate_failure = hr::kDisplayLost;
      if (t > 5s) allow(false);  // not reached
    };
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "display lost");
    // The session ends within one 40 ms frame slot of the expected moment.
    EXPECT_GE(clock - start, c.ends_after);
    EXPECT_LT(clock - start, c.ends_after + 40ms);
    // Nothing is sent about it: the phone sees the connection end.
    EXPECT_NE(stream.frames.back().kind, MessageKind::ScreenRefused);
    EXPECT_EQ(stills.empty(), !c.reopen_finds_it);
    EXPECT_EQ(opens.size(), c.reopen_finds_it ? 2u : 1u);
    EXPECT_EQ(streamed_monitor(), std::nullopt);
    EXPECT_EQ(backend.script->open_now, 0u);
  }
}

TEST_F(StreamLoopTest, CursorPositionOnTheStreamedMonitorWhenItChanges) {
  backend.script->monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  request.monitor = 1;
  // The cursor starts on the last column of the streamed monitor: x = 65535, y = 0.
  input.cursor = Point{1920 + 1279, 0};
  on_time = [&](MonoClock::duration t) {
    if (t > 100ms) input.cursor = Point{100, 512};  // on the other monitor: the left edge
    if (t > 200ms) input.cursor = std::nullopt;     // unreadable: nothing sent
    if (t > 300ms) allow(false);
  };
  ASSERT_TRUE(run());
  std::vector<std::pair<uint16_t, uint16_t>> positions;
  for (const auto& f : stream.of(MessageKind::CursorPosition)) {
    WireReader r(f.payload);
    const uint16_t x = *r.u16();
    positions.emplace_back(x, *r.u16());
  }
  // Only changes are sent: the left monitor clamps x to 0, y is 512 * 65535 / 1023 = 32799, and
  // the unreadable cursor sends nothing.
  EXPECT_EQ(positions, (std::vector<std::pair<uint16_t, uint16_t>>{{65535, 0}, {0, 512 * 65535 / 1023}}));
}

TEST_F(StreamLoopTest, RefusalsAndFailuresAtTheStart) {
  // Permission off: refused, nothing opened, nothing logged.
  {
    // Sets start directly and calls the session itself, because run() would turn the permission
    // back on.
    allow(false);
    start = clock;
    ASSERT_TRUE(stream_session(stream, shared, "Pixel", request, environment()));
    ASSERT_EQ(stream.frames.size(), 1u);
    EXPECT_EQ(stream.frames[0].payload, std::vector<uint8_t>{ScreenRefusal::ScreenTurnedOff});
    EXPECT_TRUE(opens.empty());
    EXPECT_TRUE(shared.log_lines.empty());
  }
  // The encoder cannot start: logged, refused as unavailable, capture released, slot empty.
  {
    stream.frames.clear();
    // The text and code of the encoder failure appear in the log line checked below.
    encoder_failure = PlatformError{hr::kInvalidArg, "bad size"};
    ASSERT_TRUE(run());
    ASSERT_EQ(stream.frames.size(), 1u);
    EXPECT_EQ(stream.frames[0].payload, std::vector<uint8_t>{ScreenRefusal::ScreenUnavailable});
    EXPECT_EQ(shared.log_lines.back(), "H.264: bad size (0x80070057)");
    EXPECT_EQ(backend.script->open_now, 0u);
    EXPECT_EQ(streamed_monitor(), std::nullopt);
  }
  // No duplication and no screen: an error, nothing sent.
  {
    stream.frames.clear();
    // With no monitors duplication cannot open, and a zero screen width leaves nothing to capture
    // as a still either.
    backend.script->monitors.clear();
    input.metrics[Metric::CxScreen] = 0;
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no screen");
    EXPECT_TRUE(stream.frames.empty());
  }
}

TEST_F(StreamLoopTest, AFailedWriteEndsTheStreamWithItsError) {
  backend.script->frames = {ScriptedFrame::picture(1920, 1080, 1)};
  // Writes start failing at the first sleep after 200 ms; the session returns the write's error
  // text unchanged.
  on_time = [&](MonoClock::duration t) {
    if (t > 200ms) stream.fail_writes = true;
  };
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Broken pipe (os error 32)");
  EXPECT_EQ(streamed_monitor(), std::nullopt);
  EXPECT_EQ(backend.script->open_now, 0u);
}

TEST_F(StreamLoopTest, SoundFormatIsAnnouncedAndPiecesForwarded) {
  StopFlag stop;
  request.sound = true;
  // Stands in for the sound thread: keeps its stop flag, announces 48 kHz stereo and queues two
  // pieces.
  sound = [&](SoundThreadEnds ends) {
    stop = ends.stop;
    ends.formats.send(AudioFormat{48000, 2});
    ends.samples.try_send(std::vector<uint8_t>(1920, 7));
    ends.samples.try_send(std::vector<uint8_t>(4, 9));
  };  // the ends drop here: the channel closes after the pieces
  stop_at(100ms);
  ASSERT_TRUE(run());
  // The announced format appears in the StreamStarted payload.
  EXPECT_EQ(stream.frames.front().payload, started(1280, 720, 48000, 2, 1, 0));
  const auto audio = stream.of(MessageKind::AudioChunk);
  ASSERT_EQ(audio.size(), 2u);
  // Each piece is forwarded as its own AudioChunk with its bytes unchanged.
  EXPECT_EQ(audio[0].payload, std::vector<uint8_t>(1920, 7));
  EXPECT_EQ(audio[1].payload, std::vector<uint8_t>(4, 9));
  EXPECT_TRUE(shared.log_lines.back().ends_with(spanish_ui() ? " fps, con sonido)" : " fps, with sound)"));
  ASSERT_TRUE(stop);
  // The session sets the sound thread's stop flag when the stream ends.
  EXPECT_TRUE(stop->load());
}

}  // namespace
}  // namespace lf
