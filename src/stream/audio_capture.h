#pragma once
// The sound thread of a stream: records what the PC plays, converts it to 16-bit PCM with at most two
// channels and offers it to the stream in pieces of at most 2000 samples.

#include "platform/loopback_capture.h"
#include "stream/audio_link.h"

namespace lf {

// Samples in one piece at most.
inline constexpr size_t kMaxAudioPieceSamples = kMaxAudioPieceBytes / 2;

// The thread body on the default output's loopback. Sends one format message (none when the capture
// cannot start), then a piece per 10 ms cycle until the stop flag is set or a capture call fails.
void audio_capture_thread(FormatSender format_sender, SampleSender sample_sender, StopFlag stop_flag);
// The same on the capture that `open` makes.
void audio_capture_thread(FormatSender format_sender, SampleSender sample_sender, StopFlag stop_flag,
                          const LoopbackOpener& open);

// Starts the thread body on a detached thread that owns the ends. When no thread can be made the ends are
// dropped (the stream then sees a closed format channel) and the error says why.
Result<void> start_audio_capture(SoundThreadEnds ends);
Result<void> start_audio_capture(SoundThreadEnds ends, LoopbackOpener open);

}  // namespace lf
