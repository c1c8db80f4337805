/*
 * Wraps an H.264 transform as a per-stream encoder. open_h264_encoder sets the transform up for
 * NV12 input and baseline H.264 output, then starts streaming. encode_frame then feeds one picture
 * at a time and drains every sample the transform yields. The encoder keeps the sequence header,
 * taken from the opened output type and replaced on each stream change, so that key frames without
 * their own SPS can get it in front. hresult_to_io_error turns transform failures into the
 * stream's error type.
 */
#include "stream/h264_encoder.h"

#include <algorithm>
#include <cstdio>

namespace lf {

HResult<H264Encoder> open_h264_encoder(uint32_t width, uint32_t height, uint32_t frame_rate, uint32_t kbps) {
  return open_h264_encoder(open_h264_transform, width, height, frame_rate, kbps);
}

// Opening fails when the factory fails or yields no transform, or when a type setting, the stream
// info query or either streaming message fails. Refused codec settings and a missing sequence
// header do not stop it.
HResult<H264Encoder> open_h264_encoder(const H264TransformFactory& factory, uint32_t width, uint32_t height,
                                       uint32_t frame_rate, uint32_t kbps) {
  auto transform = factory();
  if (!transform) return std::unexpected(transform.error());
  if (!*transform) return hr_fail(hr::kFail, "no H.264 transform");

  H264Encoder encoder;
  encoder.transform = std::move(*transform);
  encoder.frame_rate = frame_rate;
  H264Transform& t = *encoder.transform;

  // Settings the codec refuses are not worth failing the stream for.
  encoder.codec = t.codec_settings();
  if (encoder.codec != nullptr) {
    (void)encoder.codec->set_value(CodecProperty::LowLatencyMode, true);
    (void)encoder.codec->set_value(CodecProperty::GopSize, 4 * frame_rate);
    (void)encoder.codec->set_value(CodecProperty::RateControlMode, uint32_t{RateControlMode::Cbr});
  }

  MediaType output;
  output.subtype = VideoSubtype::H264;
  // Bits per second, e.g. 4000 kbit/s gives 4,000,000.
  output.avg_bitrate = kbps * 1000;
  output.width = width;
  output.height = height;
  output.frame_rate_num = frame_rate;
  output.frame_rate_den = 1;
  output.aspect_num = 1;
  output.aspect_den = 1;
  output.interlace_mode = kInterlaceProgressive;
  output.profile = kH264ProfileBaseline;
  if (auto r = t.set_output_type(output); !r) return std::unexpected(r.error());

  MediaType input;
  input.subtype = VideoSubtype::NV12;
  input.width = width;
  input.height = height;
  input.frame_rate_num = frame_rate;
  input.frame_rate_den = 1;
  input.aspect_num = 1;
  input.aspect_den = 1;
  input.interlace_mode = kInterlaceProgressive;
  if (auto r = t.set_input_type(input); !r) return std::unexpected(r.error());

  auto info = t.output_stream_info();
  if (!info) return std::unexpected(info.error());

  if (auto current = t.output_current_type()) {
    // A type without a header leaves it empty, and key frames then go out as the transform
    // produced them.
    encoder.sequence_header = take_sequence_header(std::move(*current)).value_or(std::vector<uint8_t>{});
  }

  if (auto r = t.process_message(TransformMessage::NotifyBeginStreaming, 0); !r)
    return std::unexpected(r.error());
  if (auto r = t.process_message(TransformMessage::NotifyStartOfStream, 0); !r)
    return std::unexpected(r.error());

  // At least one byte per pixel, so 1280x720 reserves 921,600 bytes even when the transform asks
  // for less.
  encoder.output_buffer_size = std::max(info->cb_size, width * height);
  encoder.output.bytes.reserve(encoder.output_buffer_size);
  return encoder;
}

void force_key_frame(CodecSettings* codec) {
  if (codec != nullptr) (void)codec->set_value(CodecProperty::ForceKeyFrame, uint32_t{1});
}

HResult<void> encode_frame(H264Encoder& encoder, std::span<const uint8_t> nv12, EncodedSamples& out) {
  H264Transform& t = *encoder.transform;
  // Time stamps count ten million units per second. At 30 fps each picture lasts 333,333 units and
  // picture n starts at n times that. A zero frame rate is treated as 1.
  const int64_t duration = 10'000'000 / static_cast<int64_t>(std::max(encoder.frame_rate, 1u));
  const auto time = static_cast<int64_t>(encoder.sample_counter) * duration;
  encoder.sample_counter += 1;
  if (auto r = t.process_input(nv12, time, duration); !r) return r;

  // Drains output until the transform asks for more input, which ends the call with success. A
  // stream change renegotiates the output type and retries. Any other error is returned, with the
  // samples appended so far left in out.
  for (;;) {
    OutputSample& sample = encoder.output;
    sample.bytes.clear();
    if (sample.bytes.capacity() < encoder.output_buffer_size)
      sample.bytes.reserve(encoder.output_buffer_size);
    // Reset so that a sample without a clean-point flag counts as not key.
    sample.clean_point.reset();

    auto r = t.process_output(sample);
    if (!r) {
      if (r.error().code == hr::kNeedMoreInput) return {};
      if (r.error().code != hr::kStreamChange) return r;
      auto type = t.output_available_type(0);
      if (!type) return std::unexpected(type.error());
      if (auto set = t.set_output_type(*type); !set) return set;
      // The new type's header, when it has one, replaces the stored one for later key frames.
      if (auto header = take_sequence_header(std::move(*type))) encoder.sequence_header = std::move(*header);
      continue;
    }

    const bool key = sample.clean_point.value_or(0) != 0;
    EncodedSample& encoded = out.append();
    encoded.key = key;
    // Only key frames get the stored header, and only when the sample holds no SPS of its own, so
    // a header is never doubled.
    if (key && !encoder.sequence_header.empty() && !contains_sps(sample.bytes)) {
      encoded.bytes.insert(encoded.bytes.end(), encoder.sequence_header.begin(),
                           encoder.sequence_header.end());
    }
    encoded.bytes.insert(encoded.bytes.end(), sample.bytes.begin(), sample.bytes.end());
  }
}

std::optional<std::vector<uint8_t>> read_sequence_header(const MediaType& type) {
  return type.sequence_header;
}

std::optional<std::vector<uint8_t>> take_sequence_header(MediaType&& type) {
  return std::move(type.sequence_header);
}

bool contains_sps(std::span<const uint8_t> bytes) {
  // Stops four bytes before the end so the byte after a 0 0 1 start code is always in range. Its
  // low five bits are the NAL unit type, 7 being SPS. Fewer than four bytes give false.
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 7) return true;
  }
  return false;
}

IoError hresult_to_io_error(const PlatformError& error) {
  std::string text = error.message;
  // Trailing whitespace, such as a line break ending the platform message, is cut before the code
  // is appended.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error.code));
  return IoError{ErrorKind::Other, text.empty() ? std::string(code) : text + " (" + code + ")"};
}

}  // namespace lf
