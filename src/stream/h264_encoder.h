#pragma once
// The stream's H.264 encoder: one input picture, then every sample the transform has, with the
// sequence header put in front of key frames that lack it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/h264_transform.h"
#include "base/result.h"

namespace lf {

struct EncodedSample {
  std::vector<uint8_t> bytes;  // H.264 Annex B
  bool key = false;
};

// The samples one encode_frame call appends. clear() keeps every sample's buffer for the next picture,
// so that a running stream allocates nothing per picture.
class EncodedSamples {
 public:
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const EncodedSample& operator[](size_t i) const { return items_[i]; }
  const EncodedSample* begin() const { return items_.data(); }
  const EncodedSample* end() const { return items_.data() + size_; }

  // A new last sample, empty and not key, on a buffer kept from earlier pictures when there is one.
  EncodedSample& append() {
    if (size_ == items_.size()) items_.emplace_back();
    EncodedSample& sample = items_[size_++];
    sample.bytes.clear();
    sample.key = false;
    return sample;
  }

 private:
  std::vector<EncodedSample> items_;
  size_t size_ = 0;
};

// Owned by one stream; dropping it drops any output still pending in the transform.
struct H264Encoder {
  std::vector<uint8_t> sequence_header;  // SPS and PPS, Annex B; may be empty
  H264TransformPtr transform;
  CodecSettings* codec = nullptr;  // the transform's codec settings, when it has them
  uint64_t sample_counter = 0;
  uint32_t output_buffer_size = 0;
  uint32_t frame_rate = 0;
  OutputSample output;  // the output buffer, reused from picture to picture
};

// Width and height even and at least 16, frame rate 5..60, bit rate in kbit/s.
HResult<H264Encoder> open_h264_encoder(uint32_t width, uint32_t height, uint32_t frame_rate, uint32_t kbps);
// The same on a transform from `factory` (tests hand in a fake).
HResult<H264Encoder> open_h264_encoder(const H264TransformFactory& factory, uint32_t width, uint32_t height,
                                       uint32_t frame_rate, uint32_t kbps);

// Asks for a key frame; nothing without codec settings. Never fails.
void force_key_frame(CodecSettings* codec);
inline void force_key_frame(H264Encoder& encoder) {
  force_key_frame(encoder.codec);
}

// Encodes one picture (width * height * 3 / 2 bytes) and appends every sample the transform gives
// before it asks for more input; the caller empties `out` first.
HResult<void> encode_frame(H264Encoder& encoder, std::span<const uint8_t> nv12, EncodedSamples& out);

// The type's sequence-header blob; none when it has none.
std::optional<std::vector<uint8_t>> read_sequence_header(const MediaType& type);
// The same, consuming the type.
std::optional<std::vector<uint8_t>> take_sequence_header(MediaType&& type);

// Whether the bytes hold a start code (0 0 1) followed by a sequence parameter set NAL unit.
bool contains_sps(std::span<const uint8_t> bytes);

// "message (0x8000FFFF)", or the code alone when there is no message.
IoError hresult_to_io_error(const PlatformError& error);

}  // namespace lf
