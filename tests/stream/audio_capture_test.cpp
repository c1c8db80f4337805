/*
 * Tests audio_capture_thread, which reads packets from a loopback recording client and converts
 * them to 16-bit PCM of at most two channels. It announces the format once on the link's format
 * channel and sends the samples in pieces on the sample channel. recording_loopback plays back the
 * steps of a LoopbackScript and records polls, released frame counts, stop and release for the
 * tests to check. run_script runs the thread body to its end on the test thread and drains the
 * channels afterwards, so a run's pieces all wait in the channel at once. The last test instead
 * starts the detached thread and ends it through the shared stop flag.
 */
#include "stream/audio_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "platform/recording_loopback.h"

namespace lf {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct RunResult {
  // The announced format, and each received piece decoded into samples in arrival order.
  FormatReceived format;
  std::vector<std::vector<int16_t>> pieces;
};

std::vector<int16_t> samples_of(const std::vector<uint8_t>& piece) {
  // Pieces are little-endian byte pairs; an odd last byte would be dropped.
  std::vector<int16_t> out(piece.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(piece[2 * i] | (piece[2 * i + 1] << 8));
  return out;
}

// Runs the thread body on this thread until the script runs out. The script's last cycle is closed with
// "nothing ready", so that the failing poll after it falls into a cycle of its own.
RunResult run_script(std::shared_ptr<LoopbackScript> script) {
  script->steps.push_back(NoPacket{});
  SoundLink link = make_sound_link();
  // The thread body returns before this line goes on, so the format is already waiting and a
  // deadline of now is enough.
  audio_capture_thread(std::move(link.thread.formats), std::move(link.thread.samples), link.thread.stop,
                       recording_loopback(script));
  RunResult result{link.stream.formats.receive_until(steady_clock::now()), {}};
  while (true) {
    SampleReceived got = link.stream.samples.try_receive();
    // The thread has ended, so once drained the channel must report Closed; Empty would mean the
    // sender was never closed.
    if (got.status != ReceiveStatus::Message) {
      EXPECT_EQ(got.status, ReceiveStatus::Closed);
      break;
    }
    EXPECT_LE(got.piece.size(), kMaxAudioPieceBytes);
    result.pieces.push_back(samples_of(got.piece));
  }
  return result;
}

std::vector<int16_t> joined(const RunResult& run) {
  std::vector<int16_t> all;
  for (const auto& p : run.pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ConversionCase {
  const char* name;
  MixFormat format;
  ScriptedPacket packet;
  AudioFormat announced;
  std::vector<int16_t> expected;
};

ScriptedPacket silent(ScriptedPacket packet) {
  // A silent packet must come out as zeros of its length, whatever its data holds.
  packet.silent = true;
  return packet;
}

ScriptedPacket frames_without_data(uint32_t frames) {
  // A packet with frames but no data exercises the null-buffer path.
  ScriptedPacket packet;
  packet.frames = frames;
  return packet;
}

TEST(AudioCapture, ConvertsEachMixFormatByTheRules) {
  // Eighteen bytes for three frames means six bytes per frame. These layouts are not converted:
  // the test expects zeros of the announced length.
  const MixFormat s24{SampleEncoding::Integer, 24, 6, 48000, 2};
  const MixFormat f64{SampleEncoding::Float, 64, 16, 48000, 2};
  // In the float case, 0.5 × 32767 = 16383.5 truncates to 16383 and 0.99999 gives 32766.67, which
  // truncates to 32766. 2.0 and infinity clamp to 32767, -1.0 gives -32767 rather than -32768, and
  // NaN gives 0.
  const std::vector<ConversionCase> cases = {
      {"float clamped and truncated",
       float_format(48000, 2),
       float_packet(2, {1.0f, -1.0f, 0.5f, 2.0f, kNaN, -2.0f, -0.5f, 0.99999f, kInf, -kInf}),
       {48000, 2},
       {32767, -32767, 16383, 32767, 0, -32767, -16383, 32766, 32767, -32767}},
      {"silent flag gives zeros, not the data",
       float_format(48000, 2),
       silent(float_packet(2, {0.5f, 0.5f, 0.5f, 0.5f})),
       {48000, 2},
       {0, 0, 0, 0}},
      {"null data gives zeros",
       float_format(44100, 2),
       frames_without_data(3),
       {44100, 2},
       {0, 0, 0, 0, 0, 0}},
      {"7.1 float keeps the first two channels",
       float_format(48000, 8),
       float_packet(8, {0.5f, -0.5f, 1, 1, 1, 1, 1, 1, -1.0f, 1.0f, 1, 1, 1, 1, 1, 1}),
       {48000, 2},
       {16383, -16383, -32767, 32767}},
      {"mono float stays mono",
       float_format(16000, 1),
       float_packet(1, {0.5f, -1.0f, 0.0f}),
       {16000, 1},
       {16383, -32767, 0}},
      {"16-bit passes through",
       int16_format(48000, 2),
       int16_packet(2, {-32768, 32767, 1, -1}),
       {48000, 2},
       {-32768, 32767, 1, -1}},
      {"16-bit 7.1 keeps the first two channels",
       int16_format(48000, 8),
       int16_packet(8, {10, 20, 3, 3, 3, 3, 3, 3, -10, -20, 3, 3, 3, 3, 3, 3}),
       {48000, 2},
       {10, 20, -10, -20}},
      {"24-bit gives silence of the right length",
       s24,
       ScriptedPacket{3, std::vector<uint8_t>(18, 0x7F)},
       {48000, 2},
       {0, 0, 0, 0, 0, 0}},
      {"64-bit float gives silence of the right length",
       f64,
       ScriptedPacket{2, std::vector<uint8_t>(32, 0x3F)},
       {48000, 2},
       {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<LoopbackScript>();
    script->format = c.format;
    script->steps = {c.packet};
    const RunResult run = run_script(script);
    // Every case must announce its format, give the converted samples, release the packet with its
    // own frame count, and stop and release the client.
    ASSERT_EQ(run.format.status, FormatWait::Format);
    EXPECT_EQ(run.format.format, c.announced);
    EXPECT_EQ(joined(run), c.expected);
    EXPECT_EQ(script->released_frames, std::vector<uint32_t>{c.packet.frames});
    EXPECT_TRUE(script->stopped);
    EXPECT_TRUE(script->released);
  }
}

std::vector<int16_t> counting(size_t n, int16_t from = 0) {
  std::vector<int16_t> v(n);
  // Taking i modulo 30000 keeps every value within int16 for any n.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + static_cast<int16_t>(i % 30000));
  return v;
}

// All packets ready in one cycle go out together, cut at 2000 samples; a new cycle starts a new piece.
TEST(AudioCapture, CutsEachCycleIntoPiecesOfAtMost2000Samples) {
  auto script = std::make_shared<LoopbackScript>();
  script->format = int16_format(48000, 2);
  const std::vector<int16_t> first = counting(1000), second = counting(1500, 1000), third = counting(960);
  // The first two packets share a cycle, so 1000 + 1500 = 2500 samples are cut into 2000 and 500.
  // NoPacket ends that cycle, so the 960 samples form a piece of their own.
  script->steps = {int16_packet(2, first), int16_packet(2, second), NoPacket{}, int16_packet(2, third)};
  const RunResult run = run_script(script);
  ASSERT_EQ(run.pieces.size(), 3u);
  EXPECT_EQ(run.pieces[0].size(), 2000u);
  EXPECT_EQ(run.pieces[1].size(), 500u);
  EXPECT_EQ(run.pieces[2], third);
  std::vector<int16_t> cycle = first;
  cycle.insert(cycle.end(), second.begin(), second.end());
  const std::vector<int16_t> all = joined(run);
  // The 2500 samples arrive in packet order across the cut.
  EXPECT_EQ(std::vector<int16_t>(all.begin(), all.begin() + 2500), cycle);
}

TEST(AudioCapture, AFullChannelDropsThePiecesThatDoNotFit) {
  auto script = std::make_shared<LoopbackScript>();
  script->format = int16_format(48000, 2);
  // 66 pieces in one cycle, each starting with its number.
  std::vector<int16_t> samples(66 * kMaxAudioPieceSamples, 7);
  for (int16_t i = 0; i < 66; ++i) samples[i * kMaxAudioPieceSamples] = i;
  script->steps = {int16_packet(2, samples)};
  const RunResult run = run_script(script);
  ASSERT_EQ(run.pieces.size(), kSampleChannelDepth);
  // Piece i starts with i, so the pieces kept are the first ones, in order.
  for (size_t i = 0; i < run.pieces.size(); ++i) EXPECT_EQ(run.pieces[i][0], static_cast<int16_t>(i));
}

TEST(AudioCapture, SetUpFailuresGiveTheEmptyFormat) {
  struct Case {
    const char* name;
    std::function<void(LoopbackScript&)> spoil;
  };
  const std::vector<Case> cases = {
      {"no device",
       [](LoopbackScript& s) {
         s.open_error = IoError{ErrorKind::NotFound, "no output"};
       }},
      {"start fails",
       [](LoopbackScript& s) {
         s.start_error = IoError{ErrorKind::Other, "refused"};
       }},
      {"zero channels", [](LoopbackScript& s) { s.format.channels = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<LoopbackScript>();
    script->format = float_format(48000, 2);
    script->steps = {float_packet(2, {0.5f, 0.5f})};
    c.spoil(*script);
    const RunResult run = run_script(script);
    // Every set-up failure announces NoSound, sends no piece and never polls.
    EXPECT_EQ(run.format.status, FormatWait::NoSound);
    EXPECT_TRUE(run.pieces.empty());
    EXPECT_EQ(script->polls, 0);
    // A release is expected exactly when the open succeeded. A failed start or zero channels still
    // release the opened client, while a failed open leaves nothing to release.
    EXPECT_EQ(script->released, script->opens == 1 && !script->open_error);
  }
}

// A capture call that fails ends the thread quietly; what that cycle had read is not sent.
TEST(AudioCapture, ACaptureFailureEndsTheThreadQuietly) {
  struct Case {
    const char* name;
    std::function<void(LoopbackScript&)> spoil;
  };
  const std::vector<Case> cases = {
      {"next packet size",
       [](LoopbackScript& s) {
         s.steps.push_back(PacketFailure{{ErrorKind::UnexpectedEof, "gone"}});
       }},
      {"get buffer",
       [](LoopbackScript& s) {
         // The step runs between packets, so getting the buffer of the next packet, {9, 9}, is
         // what fails.
         s.steps.push_back([&s] { s.get_buffer_error = IoError{ErrorKind::Other, "gone"}; });
         s.steps.push_back(int16_packet(2, {9, 9}));
       }},
      {"release buffer",
       [](LoopbackScript& s) {
         s.steps.push_back([&s] { s.release_buffer_error = IoError{ErrorKind::Other, "gone"}; });
         s.steps.push_back(int16_packet(2, {9, 9}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<LoopbackScript>();
    script->format = int16_format(48000, 2);
    script->fail_when_done = false;  // only the scripted failure ends it
    // NoPacket ends the first cycle, so {1, 2} is sent before the failure. {3, 4} belongs to the
    // failing cycle and must not appear.
    script->steps = {int16_packet(2, {1, 2}), NoPacket{}, int16_packet(2, {3, 4})};
    c.spoil(*script);
    const RunResult run = run_script(script);
    ASSERT_EQ(run.format.status, FormatWait::Format);
    ASSERT_EQ(run.pieces.size(), 1u);
    EXPECT_EQ(run.pieces[0], (std::vector<int16_t>{1, 2}));
    EXPECT_TRUE(script->stopped);
    EXPECT_TRUE(script->released);
  }
}

// The stop flag is read at the top of every cycle: the cycle in which it is set still sends its piece,
// and no further poll happens. The detached thread ends by itself and closes the channel.
TEST(AudioCapture, StopFlagEndsTheDetachedThreadAfterTheCurrentCycle) {
  SoundLink link = make_sound_link();
  auto script = std::make_shared<LoopbackScript>();
  script->format = int16_format(48000, 2);
  script->fail_when_done = false;  // nothing ready, forever, unless stopped
  // This is a copy of the shared flag, captured by value so the step can set it from inside the
  // running thread.
  StopFlag stop = link.stream.stop;
  int polls_when_stopped = -1;
  script->steps = {int16_packet(2, {1, 2}), NoPacket{}, int16_packet(2, {5, 6}),
                   [&, stop] {
                     stop->store(true);
                     polls_when_stopped = script->polls;
                   },
                   int16_packet(2, {7, 8})};
  // Unlike run_script, this starts a detached thread, so the test has to poll for its output.
  ASSERT_TRUE(start_audio_capture(std::move(link.thread), recording_loopback(script)));
  ASSERT_EQ(link.stream.formats.receive_until(steady_clock::now() + std::chrono::seconds(5)).status,
            FormatWait::Format);

  std::vector<std::vector<int16_t>> pieces;
  const auto give_up = steady_clock::now() + std::chrono::seconds(10);
  // The loop drains with 1 ms pauses until Closed or ten seconds. The check after the loop tells a
  // timeout from a real close.
  while (steady_clock::now() < give_up) {
    SampleReceived got = link.stream.samples.try_receive();
    if (got.status == ReceiveStatus::Closed) break;
    if (got.status == ReceiveStatus::Message) pieces.push_back(samples_of(got.piece));
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(link.stream.samples.try_receive().status, ReceiveStatus::Closed) << "thread did not end";
  // {1, 2} comes from the first cycle; {5, 6} and {7, 8} share the stopping cycle and go out as
  // one piece.
  EXPECT_EQ(pieces, (std::vector<std::vector<int16_t>>{{1, 2}, {5, 6, 7, 8}}));
  // The stopping cycle polls once more after {7, 8} (nothing ready); then no cycle follows.
  EXPECT_EQ(script->polls, polls_when_stopped + 1);
  EXPECT_TRUE(script->stopped);
}

}  // namespace
}  // namespace lf
