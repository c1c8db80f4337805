#pragma once
// The H.264 encoder transform, driven synchronously: media types, one input sample per picture, then
// output samples until the transform asks for more input. Shaped like the Windows encoder transform
// and its codec settings so that the core makes the same calls in the same order.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/hresult.h"

namespace lf {

enum class VideoSubtype { H264, NV12 };

// MFVideoInterlace_Progressive.
inline constexpr uint32_t kInterlaceProgressive = 2;
// eAVEncH264VProfile_Base.
inline constexpr uint32_t kH264ProfileBaseline = 66;

// A video media type; 0 in a number field means the attribute is not set.
struct MediaType {
  VideoSubtype subtype = VideoSubtype::H264;
  uint32_t avg_bitrate = 0;  // bits per second
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_rate_num = 0;
  uint32_t frame_rate_den = 0;
  uint32_t aspect_num = 0;
  uint32_t aspect_den = 0;
  uint32_t interlace_mode = 0;
  uint32_t profile = 0;
  // The sequence-header blob (SPS and PPS, Annex B); none when the type has no such attribute.
  std::optional<std::vector<uint8_t>> sequence_header;

  bool operator==(const MediaType&) const = default;
};

struct OutputStreamInfo {
  uint32_t flags = 0;
  uint32_t cb_size = 0;  // bytes the transform wants in each output buffer
  uint32_t cb_alignment = 0;
};

enum class TransformMessage : uint32_t {
  NotifyBeginStreaming = 0x10000000,
  NotifyStartOfStream = 0x10000003,
};

// The output buffer offered to ProcessOutput and what the transform put in it. The caller clears it and
// reserves the offered size; a transform that needs more may grow it rather than lose the picture.
struct OutputSample {
  std::vector<uint8_t> bytes;
  // The clean-point attribute; none when the sample does not carry it.
  std::optional<uint32_t> clean_point;
};

// The codec settings the core uses.
enum class CodecProperty {
  LowLatencyMode,   // bool
  GopSize,          // uint32: pictures from one key frame to the next; 0 = the codec's default
  RateControlMode,  // uint32: one of RateControlMode
  ForceKeyFrame,    // uint32: non-zero makes the next picture a key frame
};
using CodecValue = std::variant<bool, uint32_t>;

// eAVEncCommonRateControlMode.
namespace RateControlMode {
enum : uint32_t { Cbr = 0, PeakConstrainedVbr = 1, UnconstrainedVbr = 2, Quality = 3 };
}

class CodecSettings {
 public:
  virtual ~CodecSettings() = default;
  virtual HResult<void> set_value(CodecProperty property, CodecValue value) = 0;
};

class H264Transform {
 public:
  virtual ~H264Transform() = default;

  // The codec settings of this transform; null when it has none. Owned by the transform.
  virtual CodecSettings* codec_settings() = 0;

  // Stream 0 only. The output type is set before the input type.
  virtual HResult<void> set_output_type(const MediaType& type) = 0;
  virtual HResult<void> set_input_type(const MediaType& type) = 0;
  virtual HResult<OutputStreamInfo> output_stream_info() = 0;
  virtual HResult<MediaType> output_current_type() = 0;
  virtual HResult<MediaType> output_available_type(uint32_t index) = 0;
  virtual HResult<void> process_message(TransformMessage message, uintptr_t param) = 0;

  // One NV12 picture; times in 100-nanosecond units.
  virtual HResult<void> process_input(std::span<const uint8_t> nv12, int64_t sample_time,
                                      int64_t duration) = 0;
  // Fills `out` with the next encoded sample, or fails with hr::kNeedMoreInput when there is none,
  // hr::kStreamChange when the output type changed (read it with output_available_type), or another code.
  virtual HResult<void> process_output(OutputSample& out) = 0;
};

using H264TransformPtr = std::unique_ptr<H264Transform>;
using H264TransformFactory = std::function<HResult<H264TransformPtr>()>;

// The software encoder (libx264).
HResult<H264TransformPtr> open_h264_transform();

}  // namespace lf
