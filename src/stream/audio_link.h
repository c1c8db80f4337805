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

struct FormatQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::optional<AudioFormat>> messages;
  bool sender_gone = false;
  bool receiver_gone = false;

  void drop_messages() { messages.clear(); }
  void wake() { changed.notify_all(); }
};

// A fixed ring, so that passing a piece through moves its buffer and allocates nothing.
struct SampleQueue {
  std::mutex lock;
  std::array<std::vector<uint8_t>, kSampleChannelDepth> slots;
  size_t head = 0;
  size_t count = 0;
  bool sender_gone = false;
  bool receiver_gone = false;

  void drop_messages() {
    for (auto& slot : slots) std::vector<uint8_t>().swap(slot);
    count = 0;
  }
  void wake() {}  // nobody waits on it
};

enum class Side { Sender, Receiver };

// What the four channel ends share: closing on drop and on being moved onto. The end that closes
// last frees the queue, its lock with it, so the lock is let go before the queue is.
template <typename Queue, Side side>
class ChannelEnd {
 public:
  ChannelEnd() = default;
  explicit ChannelEnd(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  ChannelEnd(ChannelEnd&&) noexcept = default;
  ChannelEnd& operator=(ChannelEnd&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~ChannelEnd() { close(); }

 protected:
  std::shared_ptr<Queue> queue_;

 private:
  void close() {
    if (!queue_) return;
    {
      std::lock_guard guard(queue_->lock);
      if constexpr (side == Side::Sender) {
        queue_->sender_gone = true;
      } else {
        queue_->receiver_gone = true;
        queue_->drop_messages();
      }
    }
    queue_->wake();
    queue_.reset();
  }
};

}  // namespace audio_link_detail

class FormatSender
    : public audio_link_detail::ChannelEnd<audio_link_detail::FormatQueue, audio_link_detail::Side::Sender> {
 public:
  using ChannelEnd::ChannelEnd;

  // Queues the format (none = no sound). False when the receiver is gone; the message is then lost.
  bool send(std::optional<AudioFormat> format);
};

enum class FormatWait { Format, NoSound, TimedOut, Closed };

struct FormatReceived {
  FormatWait status = FormatWait::Closed;
  AudioFormat format;  // when status is Format
};

class FormatReceiver : public audio_link_detail::ChannelEnd<audio_link_detail::FormatQueue,
                                                            audio_link_detail::Side::Receiver> {
 public:
  using ChannelEnd::ChannelEnd;

  // Waits until a message arrives, the sender is dropped or the deadline passes.
  FormatReceived receive_until(std::chrono::steady_clock::time_point deadline);
};

enum class SendResult { Sent, Full, Closed };

class SampleSender
    : public audio_link_detail::ChannelEnd<audio_link_detail::SampleQueue, audio_link_detail::Side::Sender> {
 public:
  using ChannelEnd::ChannelEnd;

  // Never waits. When the channel is full or closed the piece is dropped (and the result says why).
  SendResult try_send(std::vector<uint8_t>&& piece);
};

enum class ReceiveStatus { Message, Empty, Closed };

struct SampleReceived {
  ReceiveStatus status = ReceiveStatus::Closed;
  std::vector<uint8_t> piece;  // when status is Message
};

class SampleReceiver : public audio_link_detail::ChannelEnd<audio_link_detail::SampleQueue,
                                                            audio_link_detail::Side::Receiver> {
 public:
  using ChannelEnd::ChannelEnd;

  // Never waits. Pieces sent before the sender was dropped are still handed out before "closed".
  SampleReceived try_receive();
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

}  // namespace lf
