// The libx264 transform, through the stream's encoder, checked by decoding its output with FFmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "platform/h264_transform.h"
#include "stream/h264_encoder.h"
#include "support/command.h"
#include "support/moving_nv12.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

using Bytes = std::vector<uint8_t>;

// NAL unit types of an Annex B byte stream, in order.
std::vector<int> nal_types(std::span<const uint8_t> bytes) {
  // Scans for the three-byte start code 00 00 01, which also matches the tail of a four-byte one,
  // and keeps the low five bits of the byte after it, which is the H.264 nal_unit_type. The bound
  // i + 3 < size makes sure that byte exists, so a start code in the last three bytes is ignored.
  std::vector<int> types;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) types.push_back(bytes[i + 3] & 0x1F);
  }
  return types;
}

// Returns the value after the first "key=" up to the end of its line, or to the end of text when
// no newline follows, because npos minus start runs past the end. It returns empty when the key is
// absent, and the callers' comparisons then fail.
std::string field(const std::string& text, const std::string& key) {
  const auto at = text.find(key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

class X264Transform : public testing::Test {
 protected:
  // Every test here drives ffmpeg or ffprobe, so without them the test is skipped instead of
  // failed.
  void SetUp() override {
    if (!test::have_program("ffprobe") || !test::have_program("ffmpeg")) {
      GTEST_SKIP() << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    }
  }

  // What one run of encode produces: the encoder's sequence header, the samples it emitted, the
  // NV12 source of each picture in the same order, and the file holding the samples' bytes back to
  // back.
  struct Encoded {
    Bytes header;
    std::vector<EncodedSample> samples;  // one per picture
    std::vector<Bytes> pictures;
    std::filesystem::path file;
  };

  // Encodes count moving NV12 pictures through open_h264_encoder, forcing a key frame before
  // picture 0 and before each index in forced, then writes the joined samples to a file in the
  // temp dir named after the size. If the encoder cannot be opened it records a failure and
  // returns an empty result, and the callers' sample-count asserts stop there.
  Encoded encode(uint32_t width, uint32_t height, uint32_t fps, uint32_t kbps, uint32_t count,
                 const std::set<uint32_t>& forced) {
    Encoded result;
    auto encoder = open_h264_encoder(width, height, fps, kbps);
    EXPECT_TRUE(encoder.has_value()) << (encoder ? "" : hresult_to_io_error(encoder.error()).text);
    if (!encoder) return result;
    result.header = encoder->sequence_header;
    Bytes picture;
    EncodedSamples out;
    std::string stream;
    for (uint32_t i = 0; i < count; ++i) {
      test::moving_nv12(width, height, i, picture);
      // The request comes before encode_frame so that it applies to picture i itself, which is
      // what the key-frame checks expect.
      if (i == 0 || forced.contains(i)) force_key_frame(*encoder);
      out.clear();
      auto r = encode_frame(*encoder, picture, out);
      EXPECT_TRUE(r.has_value()) << (r ? "" : hresult_to_io_error(r.error()).text);
      EXPECT_EQ(out.size(), 1u) << "picture " << i;  // no delay at zero latency
      for (const auto& s : out) {
        stream.append(s.bytes.begin(), s.bytes.end());
        result.samples.push_back(s);
      }
      result.pictures.push_back(picture);
    }
    result.file = dir_.path() / (std::to_string(width) + "x" + std::to_string(height) + ".h264");
    // The file holds only the samples; it decodes on its own because each key sample begins with
    // the sequence header, as the first test checks.
    test::write_file(result.file, stream);
    return result;
  }

  test::TempDir dir_;
};

TEST_F(X264Transform, BaselineStreamDecodesWithKeyFramesWhereAsked) {
  // Two sizes and rates; the 720p60 run also checks the rate arithmetic over a half-second clip.
  const struct { uint32_t width, height, fps, kbps; } sizes[] = {{320, 240, 30, 1000}, {1280, 720, 60, 8000}};
  const uint32_t kCount = 30;
  // Only picture 12 is forced, so key frames are expected at pictures 0 and 12 and nowhere else.
  const std::set<uint32_t> forced{12};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Encoded e = encode(size.width, size.height, size.fps, size.kbps, kCount, forced);
    ASSERT_EQ(e.samples.size(), kCount);

    // The header holds exactly the parameter sets; the encoder adds none of its own to key frames.
    EXPECT_EQ(nal_types(e.header), (std::vector<int>{7, 8}));
    size_t total = 0;
    for (uint32_t i = 0; i < kCount; ++i) {
      const EncodedSample& s = e.samples[i];
      total += s.bytes.size();
      const bool expect_key = i == 0 || forced.contains(i);
      EXPECT_EQ(s.key, expect_key) << "picture " << i;
      if (!s.key) {
        EXPECT_FALSE(contains_sps(s.bytes)) << "picture " << i;
        continue;
      }
      // A key sample must start with the whole header byte for byte; after it, the body may hold
      // no further SPS and must carry an IDR slice (type 5).
      ASSERT_GE(s.bytes.size(), e.header.size());
      EXPECT_TRUE(std::equal(e.header.begin(), e.header.end(), s.bytes.begin())) << "picture " << i;
      const auto body = std::span(s.bytes).subspan(e.header.size());
      EXPECT_FALSE(contains_sps(body)) << "picture " << i;
      const auto types = nal_types(body);
      EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "picture " << i << " is no IDR";
    }
    // Constant bit rate: the pictures together come near the requested rate.
    const double seconds = double{kCount} / size.fps;
    // For example, 30 pictures at 30 fps last 1 s, so 125,000 bytes give 1000 kbps; at 60 fps the
    // same count lasts 0.5 s. The bounds accept half to one and a half times the requested rate.
    const double kbps = total * 8.0 / 1000.0 / seconds;
    EXPECT_GT(kbps, size.kbps * 0.5);
    EXPECT_LT(kbps, size.kbps * 1.5);

    // -count_frames makes ffprobe decode the stream, so nb_read_frames is the number of pictures
    // actually decoded.
    auto probe = test::run_command(
        {"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,profile,nb_read_frames", "-of", "default=noprint_wrappers=1", e.file.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.out;
    EXPECT_EQ(field(probe.out, "width"), std::to_string(size.width));
    EXPECT_EQ(field(probe.out, "height"), std::to_string(size.height));
    EXPECT_EQ(field(probe.out, "nb_read_frames"), std::to_string(kCount));
    const std::string profile = field(probe.out, "profile");
    // Either profile name is accepted for a baseline stream.
    EXPECT_TRUE(profile == "Constrained Baseline" || profile == "Baseline") << profile;

    // One CSV line per decoded frame, 1 for a key frame and 0 otherwise, so the whole output can
    // be compared with a string built from the same rule the encode call used.
    auto frames = test::run_command({"ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0",
                                     "-show_entries", "frame=key_frame", "-of", "csv=p=0", e.file.string()});
    ASSERT_EQ(frames.exit_code, 0) << frames.out;
    std::string expected;
    for (uint32_t i = 0; i < kCount; ++i) expected += (i == 0 || forced.contains(i)) ? "1\n" : "0\n";
    EXPECT_EQ(frames.out, expected);
  }
}

// Decoded pictures look like what went in: catches a wrong plane layout or chroma order.
TEST_F(X264Transform, DecodedPicturesMatchTheSource) {
  // No forced pictures, so only picture 0 is a key frame and the other nine exercise inter
  // prediction.
  const uint32_t w = 320, h = 240, count = 10;
  Encoded e = encode(w, h, 30, 4000, count, {});
  ASSERT_EQ(e.samples.size(), count);
  const auto raw = dir_.path() / "decoded.nv12";
  auto decode = test::run_command({"ffmpeg", "-v", "error", "-f", "h264", "-i", e.file.string(), "-f",
                                   "rawvideo", "-pix_fmt", "nv12", raw.string()});
  ASSERT_EQ(decode.exit_code, 0) << decode.out;
  const std::string decoded = test::read_file(raw);
  // An NV12 picture is a full-size Y plane followed by interleaved UV at half size: 320 × 240 × 3
  // / 2 = 115200 bytes, the first 76800 of them luma.
  const size_t frame = size_t{w} * h * 3 / 2;
  ASSERT_EQ(decoded.size(), frame * count);
  for (uint32_t i = 0; i < count; ++i) {
    double luma_error = 0, chroma_error = 0;
    for (size_t k = 0; k < frame; ++k) {
      // Squared error per byte, split at the end of the Y plane; swapped U and V or a wrong plane
      // offset would drive the error far up.
      const double d = double(static_cast<uint8_t>(decoded[i * frame + k])) - e.pictures[i][k];
      (k < size_t{w} * h ? luma_error : chroma_error) += d * d;
    }
    // PSNR from the mean squared error over 76800 luma or 38400 chroma bytes. The 1e-9 keeps an
    // exact match from dividing by zero, and 28 dB is the pass mark for both.
    const double luma_psnr = 10 * std::log10(255.0 * 255.0 / (luma_error / (w * h) + 1e-9));
    const double chroma_psnr = 10 * std::log10(255.0 * 255.0 / (chroma_error / (w * h / 2) + 1e-9));
    EXPECT_GT(luma_psnr, 28) << "picture " << i;
    EXPECT_GT(chroma_psnr, 28) << "picture " << i;
  }
}

// The parameter sets come only from the sequence-header blob, so that the stream decides where they go.
TEST_F(X264Transform, KeyFramesComeWithoutParameterSets) {
  // Drives the transform directly instead of through the encoder wrapper, so its raw output
  // samples can be inspected.
  auto transform = open_h264_transform();
  ASSERT_TRUE(transform.has_value());
  H264Transform& t = **transform;
  // Profile 66 is H.264 Baseline; the input type copies the output type and changes only the
  // subtype to NV12.
  MediaType out{VideoSubtype::H264,    1'000'000, 320,         240, 30, 1, 1, 1,
                kInterlaceProgressive, 66,        std::nullopt};
  MediaType in = out;
  in.subtype = VideoSubtype::NV12;
  // The output type is set before the input type; the reverse order fails with kTypeNotSet, as the
  // next test shows.
  ASSERT_TRUE(t.set_output_type(out).has_value());
  ASSERT_TRUE(t.set_input_type(in).has_value());
  auto current = t.output_current_type();
  ASSERT_TRUE(current.has_value());
  // The parameter sets are delivered here, in the current output type, not inside the samples.
  ASSERT_TRUE(current->sequence_header.has_value());
  EXPECT_TRUE(contains_sps(*current->sequence_header));

  Bytes picture;
  OutputSample sample;
  for (uint32_t i = 0; i < 3; ++i) {
    test::moving_nv12(320, 240, i, picture);
    // Picture 0 is a key frame by being first, picture 1 is not, and picture 2 is forced through
    // the codec settings before its input.
    if (i == 2) {
      ASSERT_TRUE(t.codec_settings()->set_value(CodecProperty::ForceKeyFrame, uint32_t{1}).has_value());
    }
    // Timestamps advance by one duration per picture.
    ASSERT_TRUE(t.process_input(picture, i * 333'333, 333'333).has_value());
    ASSERT_TRUE(t.process_output(sample).has_value());
    // clean_point is 1 exactly for the key pictures 0 and 2, which must each hold one IDR slice
    // and, like picture 1, no SPS (7) or PPS (8).
    EXPECT_EQ(sample.clean_point, (i == 1 ? 0u : 1u)) << "picture " << i;
    const auto types = nal_types(sample.bytes);
    EXPECT_EQ(std::count(types.begin(), types.end(), 7), 0) << "picture " << i;
    EXPECT_EQ(std::count(types.begin(), types.end(), 8), 0) << "picture " << i;
    EXPECT_EQ(std::count(types.begin(), types.end(), 5), i == 1 ? 0 : 1) << "picture " << i;
    // Each input yields exactly one output; asking again reports kNeedMoreInput.
    auto more = t.process_output(sample);
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().code, hr::kNeedMoreInput);
  }
}

TEST_F(X264Transform, RefusesWhatItCannotEncode) {
  MediaType out{VideoSubtype::H264,    1'000'000, 320,         240, 30, 1, 1, 1,
                kInterlaceProgressive, 66,        std::nullopt};
  // The input type may have zero bitrate and profile; the final part of this test accepts it as
  // is.
  MediaType in = out;
  in.subtype = VideoSubtype::NV12;
  in.avg_bitrate = 0;
  in.profile = 0;

  // Each case runs on a fresh transform and must fail with the given code and a non-empty message;
  // setup calls inside a case ignore their own results.
  const struct {
    const char* what;
    std::function<HResult<void>(H264Transform&)> call;
    uint32_t code;
  } cases[] = {
      {"input type first", [&](H264Transform& t) { return t.set_input_type(in); }, hr::kTypeNotSet},
      {"odd width",
       [&](H264Transform& t) {
         auto odd = out;
         odd.width = 321;
         return t.set_output_type(odd);
       },
       hr::kInvalidArg},
      {"unknown profile",
       [&](H264Transform& t) {
         auto other = out;
         other.profile = 42;
         return t.set_output_type(other);
       },
       hr::kInvalidArg},
      {"input size differs",
       [&](H264Transform& t) {
         (void)t.set_output_type(out);
         auto other = in;
         other.width = 640;
         return t.set_input_type(other);
       },
       hr::kInvalidArg},
      {"picture before the types",
       [&](H264Transform& t) { return t.process_input(Bytes(115200), 0, 333333); }, hr::kTypeNotSet},
      {"short picture",
       [&](H264Transform& t) {
         (void)t.set_output_type(out);
         (void)t.set_input_type(in);
         // 1000 bytes is far short of the 115200 that a 320 × 240 NV12 picture takes.
         return t.process_input(Bytes(1000), 0, 333333);
       },
       hr::kInvalidArg},
      {"second picture before the output",
       [&](H264Transform& t) {
         (void)t.set_output_type(out);
         (void)t.set_input_type(in);
         (void)t.process_input(Bytes(115200), 0, 333333);
         // The first picture's output was never fetched, so a second input is refused until
         // process_output drains it.
         return t.process_input(Bytes(115200), 333333, 333333);
       },
       hr::kNotAccepting},
      {"setting once running",
       [&](H264Transform& t) {
         (void)t.set_output_type(out);
         (void)t.set_input_type(in);
         // Settings can no longer change once both types are set.
         return t.codec_settings()->set_value(CodecProperty::GopSize, uint32_t{60});
       },
       hr::kInvalidRequest},
      {"setting of the wrong type",
       [&](H264Transform& t) { return t.codec_settings()->set_value(CodecProperty::GopSize, true); },
       hr::kInvalidArg},
  };
  // Opened anew for each case so that no state from an earlier case carries over.
  for (const auto& c : cases) {
    auto transform = open_h264_transform();
    ASSERT_TRUE(transform.has_value());
    auto r = c.call(**transform);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    EXPECT_FALSE(r.error().message.empty()) << c.what;
  }

  // Asked for output with nothing pending, it wants more input.
  auto transform = open_h264_transform();
  ASSERT_TRUE((*transform)->set_output_type(out).has_value());
  ASSERT_TRUE((*transform)->set_input_type(in).has_value());
  OutputSample sample;
  auto r = (*transform)->process_output(sample);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, hr::kNeedMoreInput);
}

}  // namespace
}  // namespace lf
