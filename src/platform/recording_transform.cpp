/*
 * Stands in for the H.264 transform in tests. Every method stores its arguments and passes through
 * record, which logs the call and fails it if the test listed it in failures. process_output
 * answers from the queued ScriptedOutputs; a StreamChange answer stores its header so
 * output_available_type returns it, while output_current_type reports the test's current_header.
 * Both build their type from the last output type set.
 */
#include "platform/recording_transform.h"

namespace lf {

ScriptedOutput ScriptedOutput::sample(std::vector<uint8_t> bytes, std::optional<uint32_t> clean_point) {
  ScriptedOutput out;
  out.kind = Kind::Sample;
  out.bytes = std::move(bytes);
  out.clean_point = clean_point;
  return out;
}

ScriptedOutput ScriptedOutput::need_more_input() {
  // A default ScriptedOutput has kind NeedMoreInput.
  return {};
}

ScriptedOutput ScriptedOutput::stream_change(std::optional<std::vector<uint8_t>> header) {
  ScriptedOutput out;
  out.kind = Kind::StreamChange;
  out.header = std::move(header);
  return out;
}

ScriptedOutput ScriptedOutput::failure(PlatformError error) {
  ScriptedOutput out;
  out.kind = Kind::Failure;
  out.error = std::move(error);
  return out;
}

HResult<void> RecordingTransform::record(TransformCall call) {
  calls.push_back(call);
  // The call is logged even when it fails, and a listed call fails on every occurrence.
  if (auto it = failures.find(call); it != failures.end()) return std::unexpected(it->second);
  return {};
}

HResult<void> RecordingTransform::set_value(CodecProperty property, CodecValue value) {
  values.emplace_back(property, value);
  return record(TransformCall::SetValue);
}

HResult<void> RecordingTransform::set_output_type(const MediaType& type) {
  output_types.push_back(type);
  return record(TransformCall::SetOutputType);
}

HResult<void> RecordingTransform::set_input_type(const MediaType& type) {
  input_types.push_back(type);
  return record(TransformCall::SetInputType);
}

HResult<OutputStreamInfo> RecordingTransform::output_stream_info() {
  if (auto r = record(TransformCall::OutputStreamInfo); !r) return std::unexpected(r.error());
  return OutputStreamInfo{0, cb_size, 0};
}

HResult<MediaType> RecordingTransform::output_current_type() {
  if (auto r = record(TransformCall::OutputCurrentType); !r) return std::unexpected(r.error());
  // With no output type set yet, a default MediaType is returned with the header attached.
  MediaType type = output_types.empty() ? MediaType{} : output_types.back();
  type.sequence_header = current_header;
  return type;
}

HResult<MediaType> RecordingTransform::output_available_type(uint32_t index) {
  if (auto r = record(TransformCall::OutputAvailableType); !r) return std::unexpected(r.error());
  // Only index 0 has a type; higher indexes end the enumeration with kNoMoreTypes.
  if (index > 0) return hr_fail(hr::kNoMoreTypes, "");
  MediaType type = output_types.empty() ? MediaType{} : output_types.back();
  type.sequence_header = changed_header_;
  return type;
}

HResult<void> RecordingTransform::process_message(TransformMessage message, uintptr_t param) {
  messages.emplace_back(message, param);
  return record(TransformCall::ProcessMessage);
}

HResult<void> RecordingTransform::process_input(std::span<const uint8_t> nv12, int64_t sample_time,
                                                int64_t duration) {
  inputs.push_back({{nv12.begin(), nv12.end()}, sample_time, duration});
  return record(TransformCall::ProcessInput);
}

HResult<void> RecordingTransform::process_output(OutputSample& out) {
  // The capacity is recorded before any failure, so tests see every buffer offered.
  offered_capacities.push_back(out.bytes.capacity());
  if (auto r = record(TransformCall::ProcessOutput); !r) return r;
  // An empty queue answers as NeedMoreInput does.
  if (outputs.empty()) return hr_fail(hr::kNeedMoreInput, "");
  ScriptedOutput next = std::move(outputs.front());
  outputs.pop_front();
  switch (next.kind) {
    case ScriptedOutput::Kind::Sample:
      out.bytes.assign(next.bytes.begin(), next.bytes.end());
      out.clean_point = next.clean_point;
      return {};
    case ScriptedOutput::Kind::NeedMoreInput: return hr_fail(hr::kNeedMoreInput, "");
    case ScriptedOutput::Kind::StreamChange:
      // The header becomes what output_available_type reports until the next stream change.
      changed_header_ = std::move(next.header);
      return hr_fail(hr::kStreamChange, "");
    case ScriptedOutput::Kind::Failure: return std::unexpected(next.error);
  }
  // Reached only for a kind value outside the four listed.
  return hr_fail(hr::kUnexpected, "");
}

}  // namespace lf
