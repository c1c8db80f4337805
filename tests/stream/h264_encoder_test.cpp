/*
 * Tests the H.264 encoder wrapper. open_h264_encoder configures a transform obtained from a
 * factory in a fixed order of calls. encode_frame feeds in one NV12 picture and collects every
 * output sample, putting the stored sequence header in front of key frames that lack an SPS and
 * replacing that header when the transform reports a stream change. RecordingTransform plays back
 * queued outputs, can fail any kind of call, and logs calls, values, media types, messages, inputs
 * and offered output capacities. Fixture wraps an encoder around a fresh RecordingTransform, so a
 * test scripts the outputs and then compares the logs. contains_sps, hresult_to_io_error and
 * force_key_frame are also checked on their own.
 */
#include "stream/h264_encoder.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/recording_transform.h"

namespace lf {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kHeader = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kNewHeader = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x28, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x81};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
const Bytes kP = {0, 0, 0, 1, 0x41, 0x9A, 0x02};

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// An encoder on a fresh fake; `fake` stays valid while the encoder lives.
struct Fixture {
  // Set by the factory. The encoder owns the object once the factory returns it, so this pointer
  // is only valid while `encoder` holds it.
  RecordingTransform* fake = nullptr;
  // The encoder starts as a failure, so a factory that never runs still leaves an error to
  // inspect.
  HResult<H264Encoder> encoder = hr_fail(hr::kUnexpected, "not opened");

  explicit Fixture(std::function<void(RecordingTransform&)> setup = {}, uint32_t width = 64,
                   uint32_t height = 32, uint32_t fps = 30, uint32_t kbps = 2000) {
    auto factory = [&]() -> HResult<H264TransformPtr> {
      auto t = std::make_unique<RecordingTransform>();
      // The default header is set before `setup` runs, so a test's setup can replace or remove it.
      t->current_header = kHeader;
      if (setup) setup(*t);
      fake = t.get();
      return t;
    };
    encoder = open_h264_encoder(factory, width, height, fps, kbps);
  }

  EncodedSamples encode() {
    EncodedSamples out;
    // A 64 × 32 NV12 picture takes 64 × 32 × 3 / 2 = 3072 bytes, here filled with 0x80. This size
    // is used whatever size the Fixture was opened with.
    Bytes picture(size_t{64} * 32 * 3 / 2, 0x80);
    auto r = encode_frame(*encoder, picture, out);
    // A failed encode counts as a test failure here; the samples collected are returned either
    // way.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return out;
  }
};

// Expected results follow the low five bits of the byte after a start code: 0x67 and 0x27 both
// give 7, and 0x68 gives 8. A start code at the very end has no type byte, and 0x67 without a
// start code does not count.
TEST(ContainsSps, StartCodeFollowedByNalTypeSeven) {
  const struct {
    Bytes bytes;
    bool expected;
  } cases[] = {
      {{0, 0, 1, 0x67}, true},
      {{0, 0, 1, 0x68}, false},
      {{0, 0, 1}, false},
      {{0, 0, 0, 1, 0x27}, true},                       // four-byte start code, other nal_ref_idc
      {{0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x67}, true},  // after another NAL unit
      {{0x67, 0x42, 0, 1}, false},                      // no start code
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_sps(c.bytes), c.expected) << testing::PrintToString(c.bytes);
  }
}

TEST(H264Encoder, SetUpCallsInOrderWithTheStreamsValues) {
  Fixture f({}, 1280, 720, 30, 8000);
  ASSERT_TRUE(f.encoder.has_value());
  using C = TransformCall;
  // The order checked is three codec values, then the output type before the input type, the
  // stream info, the current type from which the header is read, and two start messages.
  EXPECT_EQ(f.fake->calls, (std::vector<C>{C::SetValue, C::SetValue, C::SetValue, C::SetOutputType,
                                           C::SetInputType, C::OutputStreamInfo, C::OutputCurrentType,
                                           C::ProcessMessage, C::ProcessMessage}));
  EXPECT_EQ(f.fake->values, (std::vector<std::pair<CodecProperty, CodecValue>>{
                                {CodecProperty::LowLatencyMode, CodecValue{true}},
                                {CodecProperty::GopSize, CodecValue{uint32_t{120}}},
                                {CodecProperty::RateControlMode, CodecValue{uint32_t{0}}}}));

  // The output type carries the rate in bits per second, so 8000 kbps becomes 8'000'000; the NV12
  // input type carries no rate.
  MediaType out{VideoSubtype::H264, 8'000'000, 1280, 720, 30, 1, 1, 1, 2, 66, std::nullopt};
  MediaType in{VideoSubtype::NV12, 0, 1280, 720, 30, 1, 1, 1, 2, 0, std::nullopt};
  EXPECT_EQ(f.fake->output_types, std::vector<MediaType>{out});
  EXPECT_EQ(f.fake->input_types, std::vector<MediaType>{in});
  EXPECT_EQ(f.fake->messages,
            (std::vector<std::pair<TransformMessage, uintptr_t>>{
                {TransformMessage::NotifyBeginStreaming, 0}, {TransformMessage::NotifyStartOfStream, 0}}));
  EXPECT_EQ(f.encoder->sequence_header, kHeader);
  EXPECT_EQ(f.encoder->sample_counter, 0u);
  // With the fake's default stream info, the output buffer is width × height, 1280 × 720 = 921,600
  // bytes; a larger size requested by the transform is used instead.
  EXPECT_EQ(f.encoder->output_buffer_size, 1280u * 720);

  // A transform that asks for bigger buffers gets them.
  Fixture big([](RecordingTransform& t) { t.cb_size = 2'000'000; });
  ASSERT_TRUE(big.encoder.has_value());
  EXPECT_EQ(big.encoder->output_buffer_size, 2'000'000u);
  big.fake->outputs.push_back(ScriptedOutput::sample(kP, 0));
  big.encode();
  // There are two offers: one for the scripted sample and one for the final poll that finds
  // nothing more.
  ASSERT_EQ(big.fake->offered_capacities.size(), 2u);
  for (size_t capacity : big.fake->offered_capacities) EXPECT_GE(capacity, 2'000'000u);
}

TEST(H264Encoder, SetUpFailuresAndTheStepsThatCannotFail) {
  const struct {
    TransformCall call;
    bool fails;
  } cases[] = {
      {TransformCall::SetValue, false},          {TransformCall::SetOutputType, true},
      {TransformCall::SetInputType, true},       {TransformCall::OutputStreamInfo, true},
      {TransformCall::OutputCurrentType, false}, {TransformCall::ProcessMessage, true},
  };
  // Failures of SetValue and OutputCurrentType do not stop the opening. Every other failing call
  // makes open return that call's error unchanged.
  for (const auto& c : cases) {
    const PlatformError error{hr::kInvalidArg, "refused"};
    Fixture f([&](RecordingTransform& t) { t.failures[c.call] = error; });
    EXPECT_EQ(!f.encoder.has_value(), c.fails) << static_cast<int>(c.call);
    if (c.fails) {
      EXPECT_EQ(f.encoder.error(), error);
    } else if (c.call == TransformCall::OutputCurrentType) {
      EXPECT_TRUE(f.encoder->sequence_header.empty());
    }
  }

  // A type without a header leaves it empty too.
  Fixture no_header([](RecordingTransform& t) { t.current_header.reset(); });
  ASSERT_TRUE(no_header.encoder.has_value());
  EXPECT_TRUE(no_header.encoder->sequence_header.empty());

  // A factory failure is passed through with its own message.
  auto refused = open_h264_encoder([] { return HResult<H264TransformPtr>(hr_fail(hr::kFail, "no class")); },
                                   64, 32, 30, 2000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "no class");
}

TEST(H264Encoder, KeyFramesWithoutSpsGetTheHeader) {
  Fixture f;
  ASSERT_TRUE(f.encoder.has_value());
  const Bytes idr_with_sps = concat(kHeader, kIdr);
  // The clean-point value decides what counts as a key frame: 1 and 7 do, while 0 and a missing
  // attribute do not.
  f.fake->outputs = {ScriptedOutput::sample(kIdr, 1), ScriptedOutput::sample(idr_with_sps, 1),
                     ScriptedOutput::sample(kP, 0), ScriptedOutput::sample(kIdr, std::nullopt),
                     ScriptedOutput::sample(kP, 7)};
  auto samples = f.encode();
  ASSERT_EQ(samples.size(), 5u);
  // An IDR without an SPS gets the stored kHeader in front of it.
  EXPECT_EQ(samples[0].bytes, concat(kHeader, kIdr));
  EXPECT_TRUE(samples[0].key);
  EXPECT_EQ(samples[1].bytes, idr_with_sps);  // no second copy
  EXPECT_TRUE(samples[1].key);
  EXPECT_EQ(samples[2].bytes, kP);
  EXPECT_FALSE(samples[2].key);
  EXPECT_EQ(samples[3].bytes, kIdr);  // no clean-point attribute: not a key frame
  EXPECT_FALSE(samples[3].key);
  EXPECT_TRUE(samples[4].key);  // any non-zero clean point

  // Without a stored header a key frame goes out as it is.
  Fixture bare([](RecordingTransform& t) { t.current_header = Bytes{}; });
  bare.fake->outputs = {ScriptedOutput::sample(kIdr, 1)};
  auto alone = bare.encode();
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].bytes, kIdr);
}

TEST(H264Encoder, StreamChangeReplacesTheHeaderForTheSamplesThatFollow) {
  Fixture f;
  ASSERT_TRUE(f.encoder.has_value());
  f.fake->outputs = {ScriptedOutput::sample(kIdr, 1), ScriptedOutput::stream_change(kNewHeader),
                     ScriptedOutput::sample(kIdr, 1), ScriptedOutput::stream_change(std::nullopt),
                     ScriptedOutput::sample(kIdr, 1)};
  // The set-up calls are skipped, so only the calls made by this encode are compared.
  const size_t set_up_calls = f.fake->calls.size();
  auto samples = f.encode();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].bytes, concat(kHeader, kIdr));
  EXPECT_EQ(samples[1].bytes, concat(kNewHeader, kIdr));
  EXPECT_EQ(samples[2].bytes, concat(kNewHeader, kIdr));  // a change without a header keeps the last one
  EXPECT_EQ(f.encoder->sequence_header, kNewHeader);

  using C = TransformCall;
  // There is one ProcessInput, then one ProcessOutput per scripted output plus a final one that
  // finds nothing, so 5 outputs make 6 ProcessOutput calls. Each stream change adds reading the
  // available type and setting it as the output type before output resumes.
  const std::vector<C> expected{C::ProcessInput,  C::ProcessOutput, C::ProcessOutput, C::OutputAvailableType,
                                C::SetOutputType, C::ProcessOutput, C::ProcessOutput, C::OutputAvailableType,
                                C::SetOutputType, C::ProcessOutput, C::ProcessOutput};
  EXPECT_EQ(std::vector<C>(f.fake->calls.begin() + static_cast<ptrdiff_t>(set_up_calls), f.fake->calls.end()),
            expected);
  // One type comes from set-up and one from each stream change; the second change carries no
  // header, so kNewHeader stays in use.
  ASSERT_EQ(f.fake->output_types.size(), 3u);
  EXPECT_EQ(f.fake->output_types[1].sequence_header, kNewHeader);  // the available type is set as given

  // A failing stream change ends the picture with its error.
  f.fake->outputs = {ScriptedOutput::stream_change(kNewHeader)};
  // When reading the available type fails, the whole encode_frame call returns that error.
  f.fake->failures[TransformCall::OutputAvailableType] = PlatformError{hr::kFail, "gone"};
  EncodedSamples out;
  Bytes picture(size_t{64} * 32 * 3 / 2);
  auto r = encode_frame(*f.encoder, picture, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "gone");
}

TEST(H264Encoder, AnEncoderThatHoldsThePictureBackGivesNothingThenEverything) {
  Fixture f;
  ASSERT_TRUE(f.encoder.has_value());
  // An encode with no output gives nothing, yet the sample counter still advances, so the next
  // picture gets the next time.
  EXPECT_TRUE(f.encode().empty());
  EXPECT_EQ(f.encoder->sample_counter, 1u);

  f.fake->outputs = {ScriptedOutput::sample(kIdr, 1), ScriptedOutput::sample(kP, 0)};
  auto samples = f.encode();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_TRUE(samples[0].key);
  EXPECT_FALSE(samples[1].key);
}

// The next picture's samples reuse the buffers of the last ones and carry nothing over from them.
TEST(H264Encoder, ClearedSamplesKeepTheirBuffersButNotTheirContent) {
  Fixture f;
  ASSERT_TRUE(f.encoder.has_value());
  Bytes picture(size_t{64} * 32 * 3 / 2);
  EncodedSamples out;
  f.fake->outputs = {ScriptedOutput::sample(kIdr, 1), ScriptedOutput::sample(kP, 0)};
  ASSERT_TRUE(encode_frame(*f.encoder, picture, out).has_value());
  ASSERT_EQ(out.size(), 2u);
  const uint8_t* first_buffer = out[0].bytes.data();

  out.clear();
  f.fake->outputs = {ScriptedOutput::sample(kP, 0)};
  ASSERT_TRUE(encode_frame(*f.encoder, picture, out).has_value());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, kP);
  EXPECT_FALSE(out[0].key);
  // After clear, the same storage is refilled. kP is shorter than kIdr, yet the content matches
  // exactly, and iteration sees only the one live sample.
  EXPECT_EQ(out[0].bytes.data(), first_buffer);
  EXPECT_EQ(std::distance(out.begin(), out.end()), 1);
}

TEST(H264Encoder, SampleTimesCountPictures) {
  const struct {
    uint32_t fps;
    int64_t duration;
  } rates[] = {{60, 166'666}, {30, 333'333}, {5, 2'000'000}};
  for (const auto& rate : rates) {
    Fixture f({}, 64, 32, rate.fps);
    ASSERT_TRUE(f.encoder.has_value());
    for (int i = 0; i < 10; ++i) f.encode();
    ASSERT_EQ(f.fake->inputs.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(f.fake->inputs[i].sample_time, static_cast<int64_t>(i) * rate.duration) << rate.fps;
      EXPECT_EQ(f.fake->inputs[i].duration, rate.duration);
    }
    EXPECT_EQ(f.fake->inputs[0].bytes, Bytes(size_t{64} * 32 * 3 / 2, 0x80));
  }
  Fixture f60({}, 64, 32, 60);
  for (int i = 0; i < 10; ++i) f60.encode();
  // 9 × 166,666 gives 1,499,994 rather than 1,500,000, because a time is the picture count times
  // the truncated duration.
  EXPECT_EQ(f60.fake->inputs[9].sample_time, 1'499'994);
}

TEST(H264Encoder, EncodeFailuresAreReturned) {
  Fixture f;
  ASSERT_TRUE(f.encoder.has_value());
  Bytes picture(size_t{64} * 32 * 3 / 2);
  EncodedSamples out;

  // An output failure after a good sample still makes encode_frame return the failure, with its
  // message followed by the code.
  f.fake->outputs = {ScriptedOutput::sample(kIdr, 1), ScriptedOutput::failure({hr::kFail, "encode failed"})};
  auto r = encode_frame(*f.encoder, picture, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(hresult_to_io_error(r.error()).text, "encode failed (0x80004005)");

  f.fake->failures[TransformCall::ProcessInput] = {hr::kNotAccepting, ""};
  const size_t outputs_before = f.fake->offered_capacities.size();
  // When input is refused, the output loop is never entered, which the unchanged offer count
  // shows. An empty message leaves only the code.
  r = encode_frame(*f.encoder, picture, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(hresult_to_io_error(r.error()).text, "0xC00D36B5");
  EXPECT_EQ(f.fake->offered_capacities.size(), outputs_before);  // no output loop after refused input
}

TEST(HresultToIoError, MessageThenCode) {
  const struct {
    PlatformError error;
    const char* text;
  } cases[] = {
      {{0x8000FFFF, "Catastrophic failure\r\n"}, "Catastrophic failure (0x8000FFFF)"},
      {{0x80070057, "The parameter is incorrect.  "}, "The parameter is incorrect. (0x80070057)"},
      {{0xC00D6D72, ""}, "0xC00D6D72"},
      {{0x00000001, " \r\n"}, "0x00000001"},
      {{0xc00d36b5, "x264 said no"}, "x264 said no (0xC00D36B5)"},
  };
  // The kind is always Other. Trailing spaces and line breaks are trimmed, and a message that
  // trims to nothing leaves only the code. The code is written as 0x with eight uppercase hex
  // digits, zero-padded, as in 0x00000001.
  for (const auto& c : cases) {
    const IoError e = hresult_to_io_error(c.error);
    EXPECT_EQ(e.kind, ErrorKind::Other);
    EXPECT_EQ(e.text, c.text);
  }
}

TEST(H264Encoder, ForceKeyFrameGoesToTheCodecSettingsWhenThereAreAny) {
  Fixture with;
  ASSERT_TRUE(with.encoder.has_value());
  force_key_frame(*with.encoder);
  // The list holds the three set-up values plus ForceKeyFrame with value 1.
  ASSERT_EQ(with.fake->values.size(), 4u);
  EXPECT_EQ(with.fake->values.back(), (std::pair{CodecProperty::ForceKeyFrame, CodecValue{uint32_t{1}}}));

  // A refused request is ignored.
  with.fake->failures[TransformCall::SetValue] = {hr::kFail, "no"};
  force_key_frame(*with.encoder);

  Fixture without([](RecordingTransform& t) { t.has_codec_settings = false; });
  ASSERT_TRUE(without.encoder.has_value());
  // Without codec settings, codec is null, the three set-up values are skipped so the first call
  // is SetOutputType, and force_key_frame sets nothing.
  EXPECT_EQ(without.encoder->codec, nullptr);
  force_key_frame(*without.encoder);
  EXPECT_TRUE(without.fake->values.empty());
  EXPECT_EQ(without.fake->calls.front(), TransformCall::SetOutputType);
}

}  // namespace
}  // namespace lf
