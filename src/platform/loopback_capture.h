#pragma once
// Loopback capture of what the default output device plays, shaped like a shared-mode loopback client:
// a mix format, start, then packets fetched one at a time and released after use.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"

namespace lf {

enum class SampleEncoding {
  Float,    // IEEE float, native byte order
  Integer,  // signed integer PCM, native byte order
  Other,    // anything else (byte-swapped, companded, unsigned)
};

struct MixFormat {
  SampleEncoding encoding = SampleEncoding::Other;
  uint16_t bits_per_sample = 0;
  uint16_t block_align = 0;  // bytes per frame, all channels
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

struct CapturePacket {
  const uint8_t* data = nullptr;  // frames × block_align bytes; null when there is nothing to read
  uint32_t frames = 0;
  bool silent = false;  // the packet is silence whatever the data holds
};

class LoopbackCapture {
 public:
  virtual ~LoopbackCapture() = default;

  // The device's own format; the packets come in it.
  virtual const MixFormat& mix_format() const = 0;
  virtual Result<void> start() = 0;
  // Frames in the next packet; 0 when no packet is ready.
  virtual Result<uint32_t> next_packet_size() = 0;
  // The next packet; valid until release_buffer.
  virtual Result<CapturePacket> get_buffer() = 0;
  virtual Result<void> release_buffer(uint32_t frames) = 0;
  // Stops capturing; a failure is not reported.
  virtual void stop() = 0;
};

using LoopbackCapturePtr = std::unique_ptr<LoopbackCapture>;
using LoopbackOpener = std::function<Result<LoopbackCapturePtr>()>;

// The loopback of the session's default output; fails when there is no sound server or no output.
Result<LoopbackCapturePtr> open_default_loopback();

}  // namespace lf
