/*
 * Implements the channel ends over the shared queues made by make_sound_link; each call locks the
 * queue's mutex, and an end with no queue (default-made or moved from) reads as closed.
 */
#include "stream/audio_link.h"

namespace lf {

using audio_link_detail::FormatQueue;
using audio_link_detail::SampleQueue;

bool FormatSender::send(std::optional<AudioFormat> format) {
  if (!queue_) return false;
  {
    std::lock_guard guard(queue_->lock);
    if (queue_->receiver_gone) return false;
    queue_->messages.push_back(format);
  }
  // Notified after the lock is let go, so the woken receiver does not block on it at once.
  queue_->changed.notify_all();
  return true;
}

FormatReceived FormatReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
  if (!queue_) return {FormatWait::Closed, {}};
  std::unique_lock guard(queue_->lock);
  const bool ready = queue_->changed.wait_until(
      guard, deadline, [&] { return !queue_->messages.empty() || queue_->sender_gone; });
  if (!ready) return {FormatWait::TimedOut, {}};
  // Queued messages are handed out before the sender's departure reads as closed.
  if (queue_->messages.empty()) return {FormatWait::Closed, {}};
  const std::optional<AudioFormat> message = queue_->messages.front();
  queue_->messages.pop_front();
  if (!message) return {FormatWait::NoSound, {}};
  return {FormatWait::Format, *message};
}

SendResult SampleSender::try_send(std::vector<uint8_t>&& piece) {
  if (!queue_) return SendResult::Closed;
  std::lock_guard guard(queue_->lock);
  if (queue_->receiver_gone) return SendResult::Closed;
  if (queue_->count == kSampleChannelDepth) return SendResult::Full;
  // The tail slot is head plus count, wrapped: with head 62 and 3 pieces queued, the piece goes
  // into slot 1.
  queue_->slots[(queue_->head + queue_->count) % kSampleChannelDepth] = std::move(piece);
  ++queue_->count;
  return SendResult::Sent;
}

SampleReceived SampleReceiver::try_receive() {
  if (!queue_) return {ReceiveStatus::Closed, {}};
  std::lock_guard guard(queue_->lock);
  if (queue_->count == 0) return {queue_->sender_gone ? ReceiveStatus::Closed : ReceiveStatus::Empty, {}};
  SampleReceived received{ReceiveStatus::Message, std::move(queue_->slots[queue_->head])};
  // The moved-from slot is cleared so it holds nothing until it is reused.
  queue_->slots[queue_->head].clear();
  queue_->head = (queue_->head + 1) % kSampleChannelDepth;
  --queue_->count;
  return received;
}

SoundLink make_sound_link() {
  auto formats = std::make_shared<FormatQueue>();
  auto samples = std::make_shared<SampleQueue>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Both sides get the same stop flag, one shared atomic.
  return SoundLink{
      StreamSoundEnds{FormatReceiver(formats), SampleReceiver(samples), stop},
      SoundThreadEnds{FormatSender(formats), SampleSender(samples), stop},
  };
}

}  // namespace lf
