#pragma once
// Stream mode of a phone connection: the live screen stream.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/h264_transform.h"
#include "platform/send_input.h"
#include "protocol/byte_stream.h"
#include "protocol/stream_request.h"
#include "screen/screen_capture.h"
#include "store/shared_state.h"
#include "stream/audio_link.h"
#include "stream/monitor_capture.h"

namespace lf {

// What a stream reads the desktop, the clock and the encoder through; tests hand in fakes.
struct StreamEnvironment {
  std::function<MonoInstant()> now;
  std::function<void(MonoClock::duration)> sleep;
  std::function<HResult<MonitorCapture>(uint8_t monitor)> open_capture;
  // The still capture of the primary screen, scaled down to fit the box.
  std::function<std::optional<ScreenCapture>(uint16_t max_width, uint16_t max_height)> capture_still;
  // The screen metrics and the pointer.
  InputSystem* input = nullptr;
  H264TransformFactory transform;
  // Starts the sound thread with its ends of the link.
  std::function<void(SoundThreadEnds)> start_sound;
};

// The real desktop, clock, encoder and sound.
StreamEnvironment desktop_stream_environment();

// Holds the connection until the stream ends; the phone session returns this result.
Result<void> stream_session(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                            const StreamRequest& request);
Result<void> stream_session(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                            const StreamRequest& request, const StreamEnvironment& env);

}  // namespace lf
