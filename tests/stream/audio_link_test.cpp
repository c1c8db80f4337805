#include "stream/audio_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lf {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(SoundLink, FormatChannelGivesFormatNoSoundTimeoutAndClosed) {
  SoundLink link = make_sound_link();
  EXPECT_EQ(link.stream.formats.receive_until(steady_clock::now() + milliseconds(20)).status,
            FormatWait::TimedOut);

  std::thread sender([&] {
    std::this_thread::sleep_for(milliseconds(20));
    link.thread.formats.send(AudioFormat{48000, 2});
  });
  const FormatReceived got = link.stream.formats.receive_until(steady_clock::now() + std::chrono::seconds(5));
  sender.join();
  EXPECT_EQ(got.status, FormatWait::Format);
  EXPECT_EQ(got.format, (AudioFormat{48000, 2}));

  link.thread.formats.send(std::nullopt);
  EXPECT_EQ(link.stream.formats.receive_until(steady_clock::now()).status, FormatWait::NoSound);

  // The sender goes away: the waiting side learns at once, without its deadline.
  { FormatSender gone = std::move(link.thread.formats); }
  const auto before = steady_clock::now();
  EXPECT_EQ(link.stream.formats.receive_until(before + std::chrono::seconds(30)).status, FormatWait::Closed);
}

TEST(SoundLink, SampleChannelHoldsSixtyFourAndClosesEitherWay) {
  SoundLink link = make_sound_link();
  EXPECT_EQ(link.stream.samples.try_receive().status, ReceiveStatus::Empty);
  for (size_t i = 0; i < kSampleChannelDepth; ++i)
    ASSERT_EQ(link.thread.samples.try_send({static_cast<uint8_t>(i), 0}), SendResult::Sent);
  EXPECT_EQ(link.thread.samples.try_send({0xEE, 0}), SendResult::Full);

  // Taking one makes room for one; order is kept across the ring's wrap.
  EXPECT_EQ(link.stream.samples.try_receive().piece, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(link.thread.samples.try_send({0xAA, 0}), SendResult::Sent);
  EXPECT_EQ(link.thread.samples.try_send({0xEE, 0}), SendResult::Full);

  // A dropped sender: what was sent still comes out, then "closed".
  { SampleSender gone = std::move(link.thread.samples); }
  for (size_t i = 1; i < kSampleChannelDepth; ++i) {
    const SampleReceived got = link.stream.samples.try_receive();
    ASSERT_EQ(got.status, ReceiveStatus::Message);
    EXPECT_EQ(got.piece[0], i);
  }
  EXPECT_EQ(link.stream.samples.try_receive().piece, (std::vector<uint8_t>{0xAA, 0}));
  EXPECT_EQ(link.stream.samples.try_receive().status, ReceiveStatus::Closed);

  // A dropped receiver: sends report "closed" and never wait.
  SoundLink other = make_sound_link();
  { SampleReceiver gone = std::move(other.stream.samples); }
  EXPECT_EQ(other.thread.samples.try_send({1, 2}), SendResult::Closed);
  { FormatReceiver gone = std::move(other.stream.formats); }
  EXPECT_FALSE(other.thread.formats.send(AudioFormat{48000, 2}));
}

// The end that closes last frees the queue with its lock: the lock must be let go first. A sound
// thread and its stream close their ends at the same moment; run under ThreadSanitizer, a lock
// released after the free shows up as a use of freed memory.
TEST(SoundLink, EndsClosingTogetherFromTwoThreads) {
  for (int round = 0; round < 500; ++round) {
    SoundLink link = make_sound_link();
    link.thread.samples.try_send({1, 2});
    link.thread.formats.send(AudioFormat{48000, 2});
    std::atomic<bool> go = false;
    std::thread sound([&go, ends = std::move(link.thread)]() mutable {
      while (!go.load()) {
      }
      ends = SoundThreadEnds{};
    });
    go.store(true);
    link.stream = StreamSoundEnds{};
    sound.join();
  }
}

TEST(SoundLink, StopFlagIsSharedAndStartsFalse) {
  SoundLink link = make_sound_link();
  EXPECT_FALSE(link.thread.stop->load());
  link.stream.stop->store(true);
  EXPECT_TRUE(link.thread.stop->load());
}

}  // namespace
}  // namespace lf
