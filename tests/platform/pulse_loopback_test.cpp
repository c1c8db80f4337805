// The loopback capture thread on a private PulseAudio server: a known tone played into a null sink comes
// out of the thread as 16-bit pieces in the sink's rate and channel count.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/loopback_capture.h"
#include "stream/audio_capture.h"
#include "support/command.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/tone.h"

namespace lf {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

using test::dominant_frequency;
using test::kToneAmplitude;
using test::kToneLeftHz;
using test::kToneRightHz;
using test::peak_from_rms;
using test::stereo_tone;
using test::tone_block;

struct Capture {
  FormatReceived format;
  std::vector<int16_t> samples;
};

// Starts the real capture thread, plays `sound` into the default sink with pacat while collecting pieces
// for `listen`, then stops the thread.
Capture capture_while_playing(const std::string& sink_format, const std::string& sound, seconds listen) {
  SoundLink link = make_sound_link();
  Capture out;
  EXPECT_TRUE(start_audio_capture(std::move(link.thread)));
  out.format = link.stream.formats.receive_until(steady_clock::now() + seconds(2));
  if (out.format.status != FormatWait::Format) return out;

  test::TempDir dir;
  const auto file = dir.path() / "tone.raw";
  test::write_file(file, sound);
  test::PipedChild player = test::start_piped({"pacat", "--playback", "--raw", "--format=" + sink_format,
                                               "--rate=48000", "--channels=2", file.string()});
  const auto end = steady_clock::now() + listen;
  while (steady_clock::now() < end) {
    SampleReceived got = link.stream.samples.try_receive();
    if (got.status == ReceiveStatus::Closed) break;
    if (got.status == ReceiveStatus::Empty) {
      std::this_thread::sleep_for(milliseconds(2));
      continue;
    }
    for (size_t i = 0; i + 1 < got.piece.size(); i += 2)
      out.samples.push_back(static_cast<int16_t>(got.piece[i] | (got.piece[i + 1] << 8)));
  }
  end_child(player);
  link.stream.stop->store(true);
  return out;
}

TEST(PulseLoopback, CarriesAToneInTheSinksFormat) {
  struct Case {
    const char* sink_format;
    bool silent;  // formats other than float32 and s16 give silence of the right length
  };
  for (const Case c : {Case{"float32le", false}, Case{"s16le", false}, Case{"s24le", true}}) {
    SCOPED_TRACE(c.sink_format);
    test::PulseServer server({std::string("lftest ") + c.sink_format + " 48000 2"});
    ASSERT_TRUE(server.ok()) << server.failure();
    const std::string play_format = c.silent ? "s16le" : c.sink_format;
    const Capture got = capture_while_playing(play_format, stereo_tone(play_format, 5), seconds(4));
    ASSERT_EQ(got.format.status, FormatWait::Format);
    EXPECT_EQ(got.format.format, (AudioFormat{48000, 2}));
    // An idle null sink takes up to a second to start delivering; then the sound flows in real time.
    ASSERT_GE(got.samples.size(), 2u * test::kToneRate);

    if (c.silent) {
      EXPECT_TRUE(std::all_of(got.samples.begin(), got.samples.end(), [](int16_t s) { return s == 0; }));
      continue;
    }
    for (int channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(channel == 0 ? "left" : "right");
      const std::vector<double> x = tone_block(got.samples, channel);
      ASSERT_FALSE(x.empty()) << "the tone did not arrive";
      const double expected_hz = channel == 0 ? kToneLeftHz : kToneRightHz;
      EXPECT_NEAR(dominant_frequency(x), expected_hz, expected_hz * 0.02);
      EXPECT_NEAR(peak_from_rms(x), kToneAmplitude * 32767, kToneAmplitude * 32767 * 0.03);
    }
  }
}

TEST(PulseLoopback, NoServerOrNoOutputGivesTheEmptyFormat) {
  for (const bool server_up : {false, true}) {
    SCOPED_TRACE(server_up ? "server without sinks" : "no server");
    std::optional<test::PulseServer> server;
    std::optional<test::NoPulseServer> nothing;
    if (server_up) {
      server.emplace(std::vector<std::string>{});
      ASSERT_TRUE(server->ok()) << server->failure();
    } else {
      nothing.emplace();
    }
    EXPECT_FALSE(open_default_loopback());
    SoundLink link = make_sound_link();
    ASSERT_TRUE(start_audio_capture(std::move(link.thread)));
    EXPECT_EQ(link.stream.formats.receive_until(steady_clock::now() + seconds(2)).status,
              FormatWait::NoSound);
  }
}

// The index of the module that made the named null sink.
std::string module_of_sink(const std::string& name) {
  std::istringstream lines(test::run_command({"pactl", "list", "short", "modules"}).out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("sink_name=" + name + " ") != std::string::npos) return line.substr(0, line.find('\t'));
  return "none";
}

// The server or the output going away ends the thread by itself: the sample channel closes. A removed
// output does not make the capture follow the server to another source.
TEST(PulseLoopback, ServerOrOutputGoingAwayEndsTheThread) {
  for (const bool whole_server : {true, false}) {
    SCOPED_TRACE(whole_server ? "server killed" : "output removed");
    test::PulseServer server({"lftest float32le 48000 2", "other float32le 48000 2"});
    ASSERT_TRUE(server.ok()) << server.failure();
    SoundLink link = make_sound_link();
    ASSERT_TRUE(start_audio_capture(std::move(link.thread)));
    ASSERT_EQ(link.stream.formats.receive_until(steady_clock::now() + seconds(2)).status, FormatWait::Format);
    std::this_thread::sleep_for(milliseconds(100));
    if (whole_server)
      server.stop();
    else
      ASSERT_EQ(test::run_command({"pactl", "unload-module", module_of_sink("lftest")}).exit_code, 0);
    const auto give_up = steady_clock::now() + seconds(10);
    ReceiveStatus status = ReceiveStatus::Empty;
    while (status != ReceiveStatus::Closed && steady_clock::now() < give_up) {
      status = link.stream.samples.try_receive().status;
      if (status == ReceiveStatus::Empty) std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(status, ReceiveStatus::Closed);
    EXPECT_FALSE(link.stream.stop->load());
  }
}

}  // namespace
}  // namespace lf
