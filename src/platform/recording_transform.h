#pragma once
// Test double of the H.264 transform: records every call with its arguments, answers ProcessOutput
// from a script and fails the calls it is told to fail.

#include <deque>
#include <map>
#include <vector>

#include "platform/h264_transform.h"

namespace lf {

enum class TransformCall {
  SetValue,
  SetOutputType,
  SetInputType,
  OutputStreamInfo,
  OutputCurrentType,
  OutputAvailableType,
  ProcessMessage,
  ProcessInput,
  ProcessOutput,
};

// One scripted ProcessOutput answer.
struct ScriptedOutput {
  enum class Kind { Sample, NeedMoreInput, StreamChange, Failure };
  Kind kind = Kind::NeedMoreInput;
  std::vector<uint8_t> bytes;                  // Sample
  std::optional<uint32_t> clean_point;         // Sample
  std::optional<std::vector<uint8_t>> header;  // StreamChange: the new type's blob
  PlatformError error;                         // Failure

  static ScriptedOutput sample(std::vector<uint8_t> bytes, std::optional<uint32_t> clean_point);
  static ScriptedOutput need_more_input();
  static ScriptedOutput stream_change(std::optional<std::vector<uint8_t>> header);
  static ScriptedOutput failure(PlatformError error);
};

class RecordingTransform final : public H264Transform, public CodecSettings {
 public:
  CodecSettings* codec_settings() override { return has_codec_settings ? this : nullptr; }
  HResult<void> set_value(CodecProperty property, CodecValue value) override;
  HResult<void> set_output_type(const MediaType& type) override;
  HResult<void> set_input_type(const MediaType& type) override;
  HResult<OutputStreamInfo> output_stream_info() override;
  HResult<MediaType> output_current_type() override;
  HResult<MediaType> output_available_type(uint32_t index) override;
  HResult<void> process_message(TransformMessage message, uintptr_t param) override;
  HResult<void> process_input(std::span<const uint8_t> nv12, int64_t sample_time, int64_t duration) override;
  HResult<void> process_output(OutputSample& out) override;

  struct Input {
    std::vector<uint8_t> bytes;
    int64_t sample_time = 0;
    int64_t duration = 0;
  };

  // Set up by the test.
  bool has_codec_settings = true;
  uint32_t cb_size = 0;
  // The blob of the current output type once the input type is set.
  std::optional<std::vector<uint8_t>> current_header;
  // ProcessOutput answers in order; once empty, every call asks for more input.
  std::deque<ScriptedOutput> outputs;
  // Calls that fail every time with the given error.
  std::map<TransformCall, PlatformError> failures;

  // Recorded.
  std::vector<TransformCall> calls;
  std::vector<std::pair<CodecProperty, CodecValue>> values;
  std::vector<MediaType> output_types;
  std::vector<MediaType> input_types;
  std::vector<std::pair<TransformMessage, uintptr_t>> messages;
  std::vector<Input> inputs;
  std::vector<size_t> offered_capacities;  // of each ProcessOutput buffer

 private:
  HResult<void> record(TransformCall call);
  std::optional<std::vector<uint8_t>> changed_header_;
};

}  // namespace lf
