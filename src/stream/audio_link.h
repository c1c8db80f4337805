#pragma once
// The link between a stream and its sound thread: a format channel (one optional AudioFormat), a bounded
// channel of PCM pieces and a shared stop flag. Dropping either end of a channel closes it, so the other
// side sees "closed" instead of waiting.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lf {

struct AudioFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  bool operator==(const AudioFormat&) const = default;
};

// Pieces waiting in the sample channel at most, and the largest piece (2000 samples of 16-bit PCM).
inline constexpr size_t kSampleChannelDepth = 64;
inline constexpr size_t kMaxAudioPieceBytes = 4000;

using StopFlag = std::shared_ptr<std::atomic<bool>>;

namespace audio_link_detail {
struct FormatQueue;
struct SampleQueue;
}  // namespace audio_link_detail

class FormatSender {
 public:
  FormatSender() = default;
  explicit FormatSender(std::shared_ptr<audio_link_detail::FormatQueue> queue) : queue_(std::move(queue)) {}
  FormatSender(FormatSender&&) = default;
  FormatSender& operator=(FormatSender&& other);
  ~FormatSender();

  // Queues the format (none = no sound). False when the receiver is gone; the message is then lost.
  bool send(std::optional<AudioFormat> format);

 private:
  void close();
  std::shared_ptr<audio_link_detail::FormatQueue> queue_;
};

enum class FormatWait { Format, NoSound, TimedOut, Closed };

struct FormatReceived {
  FormatWait status = FormatWait::Closed;
  AudioFormat format;  // when status is Format
};

class FormatReceiver {
 public:
  FormatReceiver() = default;
  explicit FormatReceiver(std::shared_ptr<audio_link_detail::FormatQueue> queue) : queue_(std::move(queue)) {}
  FormatReceiver(FormatReceiver&&) = default;
  FormatReceiver& operator=(FormatReceiver&& other);
  ~FormatReceiver();

  // Waits until a message arrives, the sender is dropped or the deadline passes.
  FormatReceived receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  void close();
  std::shared_ptr<audio_link_detail::FormatQueue> queue_;
};

enum class SendResult { Sent, Full, Closed };

class SampleSender {
 public:
  SampleSender() = default;
  explicit SampleSender(std::shared_ptr<audio_link_detail::SampleQueue> queue) : queue_(std::move(queue)) {}
  SampleSender(SampleSender&&) = default;
  SampleSender& operator=(SampleSender&& other);
  ~SampleSender();

  // Never waits. When the channel is full or closed the piece is dropped (and the result says why).
  SendResult try_send(std::vector<uint8_t>&& piece);

 private:
  void close();
  std::shared_ptr<audio_link_detail::SampleQueue> queue_;
};

enum class ReceiveStatus { Message, Empty, Closed };

struct SampleReceived {
  ReceiveStatus status = ReceiveStatus::Closed;
  std::vector<uint8_t> piece;  // when status is Message
};

class SampleReceiver {
 public:
  SampleReceiver() = default;
  explicit SampleReceiver(std::shared_ptr<audio_link_detail::SampleQueue> queue) : queue_(std::move(queue)) {}
  SampleReceiver(SampleReceiver&&) = default;
  SampleReceiver& operator=(SampleReceiver&& other);
  ~SampleReceiver();

  // Never waits. Pieces sent before the sender was dropped are still handed out before "closed".
  SampleReceived try_receive();

 private:
  void close();
  std::shared_ptr<audio_link_detail::SampleQueue> queue_;
};

// What the stream keeps.
struct StreamSoundEnds {
  FormatReceiver formats;
  SampleReceiver samples;
  StopFlag stop;
};

// What the sound thread holds (or the stream itself, when it streams without sound).
struct SoundThreadEnds {
  FormatSender formats;
  SampleSender samples;
  StopFlag stop;
};

struct SoundLink {
  StreamSoundEnds stream;
  SoundThreadEnds thread;
};

// A fresh link: both channels open and empty, the stop flag false and shared by both sides.
SoundLink make_sound_link();

namespace audio_link_detail {

struct FormatQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::optional<AudioFormat>> messages;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// A fixed ring, so that passing a piece through moves its buffer and allocates nothing.
struct SampleQueue {
  std::mutex lock;
  std::array<std::vector<uint8_t>, kSampleChannelDepth> slots;
  size_t head = 0;
  size_t count = 0;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace audio_link_detail

}  // namespace lf
