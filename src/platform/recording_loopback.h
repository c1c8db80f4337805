#pragma once
// Test double of the loopback capture: a scripted format, packets and failures, and a record of what the
// capture thread asked for.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/loopback_capture.h"

namespace lf {

struct ScriptedPacket {
  uint32_t frames = 0;
  std::vector<uint8_t> bytes;  // frames × block_align bytes; empty gives a null data pointer
  bool silent = false;
};

// One answer of next_packet_size: a packet, "nothing ready", a failure, or an action that runs (on the
// capture thread) before the next step is taken.
struct NoPacket {};
struct PacketFailure {
  IoError error;
};
using LoopbackStep = std::variant<ScriptedPacket, NoPacket, PacketFailure, std::function<void()>>;

struct LoopbackScript {
  std::optional<IoError> open_error;
  std::optional<IoError> start_error;
  std::optional<IoError> get_buffer_error;      // the next get_buffer fails
  std::optional<IoError> release_buffer_error;  // the next release_buffer fails
  MixFormat format;
  std::deque<LoopbackStep> steps;
  // With no steps left: fail (so that a thread run on the test's own thread ends) or report nothing ready.
  bool fail_when_done = true;

  // Record.
  int opens = 0;
  bool started = false;
  bool stopped = false;
  bool released = false;  // the client was destroyed
  int polls = 0;          // next_packet_size calls
  std::vector<uint32_t> released_frames;
};

// An opener handing out clients that follow the script. The script is shared with the test, which reads
// the record after the thread has ended.
LoopbackOpener recording_loopback(std::shared_ptr<LoopbackScript> script);

// Helpers for writing packets.
MixFormat float_format(uint32_t rate, uint16_t channels);
MixFormat int16_format(uint32_t rate, uint16_t channels);
ScriptedPacket float_packet(uint16_t channels, const std::vector<float>& samples);
ScriptedPacket int16_packet(uint16_t channels, const std::vector<int16_t>& samples);

}  // namespace lf
