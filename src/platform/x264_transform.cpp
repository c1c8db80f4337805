// The H.264 transform on libx264: Baseline, one thread, Annex B, the SPS and PPS only in the
// sequence-header blob (the core puts them in front of key frames itself).
//
// Failure codes: hr::kInvalidArg for a media type, setting or picture the encoder cannot take,
// hr::kTypeNotSet when a call needs types that are not set yet, hr::kNotAccepting for a second picture
// before the first one's output was read, hr::kInvalidRequest for a setting that is fixed once the
// encoder runs, hr::kNoMoreTypes past the one available output type, hr::kFail when libx264 itself
// fails (its last error message, when it gave one, follows the call's name).

#include <cstdint>
// x264.h needs the fixed-width integer types first.
#include <x264.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/h264_transform.h"

namespace lf {
namespace {

// Measured at 1280x720, 8 Mbit/s, one thread: ultrafast takes about 3.5 ms of processor time per
// picture, superfast about 5.8 ms; only ultrafast leaves room for capture and scaling within 5 ms.
constexpr const char* kPreset = "ultrafast";

// The VBV buffer holds a quarter second of bits. Measured on moving 720p at 8 Mbit/s: a buffer of two
// pictures starves the key frames (7 dB less PSNR on average); a quarter second matches unconstrained
// rate control in quality while still bounding how far a picture may run over the rate.
constexpr uint32_t kVbvDivisor = 4;

class X264Transform final : public H264Transform, public CodecSettings {
 public:
  ~X264Transform() override {
    if (encoder_ != nullptr) x264_encoder_close(encoder_);
  }

  CodecSettings* codec_settings() override { return this; }

  HResult<void> set_value(CodecProperty property, CodecValue value) override {
    const bool* flag = std::get_if<bool>(&value);
    const uint32_t* number = std::get_if<uint32_t>(&value);
    if (property == CodecProperty::ForceKeyFrame) {
      if (number == nullptr) return hr_fail(hr::kInvalidArg, "force key frame takes a number");
      force_idr_ = *number != 0;
      return {};
    }
    if (encoder_ != nullptr) return hr_fail(hr::kInvalidRequest, "the encoder is already running");
    switch (property) {
      case CodecProperty::LowLatencyMode:
        if (flag == nullptr) return hr_fail(hr::kInvalidArg, "low latency mode takes a boolean");
        low_latency_ = *flag;
        return {};
      case CodecProperty::GopSize:
        if (number == nullptr) return hr_fail(hr::kInvalidArg, "GOP size takes a number");
        gop_size_ = *number;
        return {};
      case CodecProperty::RateControlMode:
        if (number == nullptr) return hr_fail(hr::kInvalidArg, "rate control mode takes a number");
        if (*number != RateControlMode::Cbr && *number != RateControlMode::UnconstrainedVbr) {
          return hr_fail(hr::kInvalidArg,
                         "rate control mode " + std::to_string(*number) + " is not supported");
        }
        rate_control_ = *number;
        return {};
      case CodecProperty::ForceKeyFrame: break;
    }
    return hr_fail(hr::kInvalidArg, "unknown codec property");
  }

  HResult<void> set_output_type(const MediaType& type) override {
    if (type.subtype != VideoSubtype::H264) return hr_fail(hr::kInvalidArg, "the output must be H.264");
    if (encoder_ != nullptr) {
      // What a stream change hands back is the type already in use.
      if (same_picture(type, *output_) && type.avg_bitrate == output_->avg_bitrate &&
          type.profile == output_->profile) {
        return {};
      }
      return hr_fail(hr::kInvalidRequest, "the output type cannot change while the encoder runs");
    }
    if (auto valid = check_picture(type); !valid) return valid;
    if (type.avg_bitrate < 1000) return hr_fail(hr::kInvalidArg, "the bit rate must be at least 1000 bit/s");
    if (profile_name(type.profile) == nullptr) {
      return hr_fail(hr::kInvalidArg, "H.264 profile " + std::to_string(type.profile) + " is not supported");
    }
    output_ = type;
    output_->sequence_header.reset();
    return {};
  }

  HResult<void> set_input_type(const MediaType& type) override {
    if (!output_) return hr_fail(hr::kTypeNotSet, "the output type must be set first");
    if (encoder_ != nullptr) return hr_fail(hr::kInvalidRequest, "the input type is already set");
    if (type.subtype != VideoSubtype::NV12) return hr_fail(hr::kInvalidArg, "the input must be NV12");
    if (auto valid = check_picture(type); !valid) return valid;
    if (!same_picture(type, *output_)) {
      return hr_fail(hr::kInvalidArg, "the input size and rate must match the output type");
    }
    return open_encoder();
  }

  HResult<OutputStreamInfo> output_stream_info() override {
    if (encoder_ == nullptr) return hr_fail(hr::kTypeNotSet, "the media types are not set");
    // A raw picture's size: x264 at these rates stays well below it.
    return OutputStreamInfo{0, output_->width * output_->height * 3 / 2, 0};
  }

  HResult<MediaType> output_current_type() override {
    if (!output_) return hr_fail(hr::kTypeNotSet, "the output type is not set");
    MediaType type = *output_;
    if (encoder_ != nullptr) type.sequence_header = header_;
    return type;
  }

  HResult<MediaType> output_available_type(uint32_t index) override {
    if (index > 0) return hr_fail(hr::kNoMoreTypes, "there is one output type");
    return output_current_type();
  }

  HResult<void> process_message(TransformMessage message, uintptr_t) override {
    switch (message) {
      case TransformMessage::NotifyBeginStreaming:
      case TransformMessage::NotifyStartOfStream: return {};
    }
    return hr_fail(hr::kInvalidArg, "unknown message");
  }

  HResult<void> process_input(std::span<const uint8_t> nv12, int64_t sample_time, int64_t duration) override {
    if (encoder_ == nullptr) return hr_fail(hr::kTypeNotSet, "the media types are not set");
    if (pending_size_ > 0) return hr_fail(hr::kNotAccepting, "the last picture's output was not read");
    const size_t luma = size_t{output_->width} * output_->height;
    if (nv12.size() != luma * 3 / 2) {
      return hr_fail(hr::kInvalidArg, "an NV12 picture of " + size_text(*output_) + " has " +
                                          std::to_string(luma * 3 / 2) + " bytes, not " +
                                          std::to_string(nv12.size()));
    }
    if (duration <= 0 || sample_time < 0) return hr_fail(hr::kInvalidArg, "bad sample time or duration");

    // x264 copies the picture into its own frame before it returns, so the planes can point at the
    // caller's bytes.
    auto* base = const_cast<uint8_t*>(nv12.data());
    picture_.img.plane[0] = base;
    picture_.img.plane[1] = base + luma;
    picture_.i_pts = sample_time / duration;
    picture_.i_type = force_idr_ ? X264_TYPE_IDR : X264_TYPE_AUTO;
    force_idr_ = false;

    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    x264_picture_t out{};
    last_log_.clear();
    const int size = x264_encoder_encode(encoder_, &nals, &nal_count, &picture_, &out);
    if (size < 0) return failure("x264_encoder_encode failed");
    if (size > 0 && nal_count > 0) {
      // The payloads of one picture lie back to back in x264's buffer.
      pending_ = nals[0].p_payload;
      pending_size_ = static_cast<size_t>(size);
      pending_key_ = out.b_keyframe != 0;
    }
    return {};
  }

  HResult<void> process_output(OutputSample& out) override {
    if (encoder_ == nullptr) return hr_fail(hr::kTypeNotSet, "the media types are not set");
    if (pending_size_ == 0) return hr_fail(hr::kNeedMoreInput, "");
    out.bytes.assign(pending_, pending_ + pending_size_);
    out.clean_point = pending_key_ ? 1u : 0u;
    pending_size_ = 0;
    return {};
  }

 private:
  static std::string size_text(const MediaType& type) {
    return std::to_string(type.width) + "x" + std::to_string(type.height);
  }

  static const char* profile_name(uint32_t profile) {
    switch (profile) {
      case 66: return "baseline";
      case 77: return "main";
      case 100: return "high";
      default: return nullptr;
    }
  }

  static HResult<void> check_picture(const MediaType& type) {
    if (type.width < 16 || type.height < 16 || type.width % 2 != 0 || type.height % 2 != 0 ||
        type.width > 16384 || type.height > 16384) {
      return hr_fail(hr::kInvalidArg, "the picture size " + size_text(type) + " is not supported");
    }
    if (type.frame_rate_num == 0 || type.frame_rate_den == 0) {
      return hr_fail(hr::kInvalidArg, "the frame rate is not set");
    }
    if (type.interlace_mode != kInterlaceProgressive) {
      return hr_fail(hr::kInvalidArg, "only progressive pictures are supported");
    }
    return {};
  }

  static bool same_picture(const MediaType& a, const MediaType& b) {
    return a.width == b.width && a.height == b.height && a.frame_rate_num == b.frame_rate_num &&
           a.frame_rate_den == b.frame_rate_den && a.interlace_mode == b.interlace_mode;
  }

  static void log_message(void* self, int level, const char* format, va_list args) {
    if (level > X264_LOG_ERROR) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string& last = static_cast<X264Transform*>(self)->last_log_;
    last = text;
    while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
  }

  std::unexpected<PlatformError> failure(const char* what) const {
    std::string message = what;
    if (!last_log_.empty()) message += ": " + last_log_;
    return hr_fail(hr::kFail, std::move(message));
  }

  HResult<void> open_encoder() {
    const MediaType& type = *output_;
    x264_param_t param;
    if (x264_param_default_preset(&param, kPreset, low_latency_ ? "zerolatency" : nullptr) < 0) {
      return hr_fail(hr::kFail, "x264_param_default_preset failed");
    }
    param.pf_log = &X264Transform::log_message;
    param.p_log_private = this;
    param.i_log_level = X264_LOG_ERROR;

    param.i_threads = 1;
    param.b_sliced_threads = 0;
    param.i_lookahead_threads = 1;
    param.rc.i_lookahead = 0;
    param.i_width = static_cast<int>(type.width);
    param.i_height = static_cast<int>(type.height);
    param.i_csp = X264_CSP_NV12;
    param.i_fps_num = type.frame_rate_num;
    param.i_fps_den = type.frame_rate_den;
    // Times count pictures: one tick per picture.
    param.i_timebase_num = type.frame_rate_den;
    param.i_timebase_den = type.frame_rate_num;
    param.b_vfr_input = 0;
    if (type.aspect_num != 0 && type.aspect_den != 0) {
      param.vui.i_sar_width = static_cast<int>(type.aspect_num);
      param.vui.i_sar_height = static_cast<int>(type.aspect_den);
    }
    if (gop_size_ != 0) param.i_keyint_max = static_cast<int>(gop_size_);

    const uint32_t kbps = type.avg_bitrate / 1000;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = static_cast<int>(kbps);
    if (rate_control_ == RateControlMode::Cbr) {
      param.rc.i_vbv_max_bitrate = static_cast<int>(kbps);
      param.rc.i_vbv_buffer_size = static_cast<int>(std::max<uint32_t>(kbps / kVbvDivisor, 1));
    }

    param.b_repeat_headers = 0;
    param.b_annexb = 1;
    param.b_aud = 0;
    if (x264_param_apply_profile(&param, profile_name(type.profile)) < 0) {
      return hr_fail(hr::kInvalidArg, "x264_param_apply_profile failed");
    }

    last_log_.clear();
    encoder_ = x264_encoder_open(&param);
    if (encoder_ == nullptr) return failure("x264_encoder_open failed");

    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    if (x264_encoder_headers(encoder_, &nals, &nal_count) < 0) {
      auto error = failure("x264_encoder_headers failed");
      x264_encoder_close(encoder_);
      encoder_ = nullptr;
      return error;
    }
    header_.clear();
    for (int i = 0; i < nal_count; ++i) {
      // Only the parameter sets; the encoder's own SEI is no part of the sequence header.
      if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) {
        header_.insert(header_.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
      }
    }

    x264_picture_init(&picture_);
    picture_.img.i_csp = X264_CSP_NV12;
    picture_.img.i_plane = 2;
    picture_.img.i_stride[0] = static_cast<int>(type.width);
    picture_.img.i_stride[1] = static_cast<int>(type.width);
    return {};
  }

  bool low_latency_ = false;
  uint32_t gop_size_ = 0;
  uint32_t rate_control_ = RateControlMode::Cbr;
  bool force_idr_ = false;

  std::optional<MediaType> output_;
  x264_t* encoder_ = nullptr;
  std::vector<uint8_t> header_;
  x264_picture_t picture_{};
  std::string last_log_;

  // The encoded picture that process_output hands out next; it lives in x264's buffer until the next
  // x264_encoder_encode.
  const uint8_t* pending_ = nullptr;
  size_t pending_size_ = 0;
  bool pending_key_ = false;
};

}  // namespace

HResult<H264TransformPtr> open_h264_transform() {
  return std::make_unique<X264Transform>();
}

}  // namespace lf
