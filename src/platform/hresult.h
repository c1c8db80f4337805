#pragma once
// Failures of the media stand-ins, shaped like the COM errors the core is written against: a 32-bit
// HRESULT code and the text that describes it.

#include <cstdint>
#include <expected>
#include <string>

namespace lf {

namespace hr {
inline constexpr uint32_t kNoInterface = 0x80004002;        // E_NOINTERFACE
inline constexpr uint32_t kFail = 0x80004005;               // E_FAIL
inline constexpr uint32_t kUnexpected = 0x8000FFFF;         // E_UNEXPECTED
inline constexpr uint32_t kOutOfMemory = 0x8007000E;        // E_OUTOFMEMORY
inline constexpr uint32_t kInvalidArg = 0x80070057;         // E_INVALIDARG
inline constexpr uint32_t kInvalidRequest = 0xC00D36B2;     // MF_E_INVALIDREQUEST
inline constexpr uint32_t kNotAccepting = 0xC00D36B5;       // MF_E_NOTACCEPTING
inline constexpr uint32_t kNoMoreTypes = 0xC00D36B9;        // MF_E_NO_MORE_TYPES
inline constexpr uint32_t kAttributeNotFound = 0xC00D36E6;  // MF_E_ATTRIBUTENOTFOUND
inline constexpr uint32_t kTypeNotSet = 0xC00D6D60;         // MF_E_TRANSFORM_TYPE_NOT_SET
inline constexpr uint32_t kStreamChange = 0xC00D6D61;       // MF_E_TRANSFORM_STREAM_CHANGE
inline constexpr uint32_t kNeedMoreInput = 0xC00D6D72;      // MF_E_TRANSFORM_NEED_MORE_INPUT
}  // namespace hr

struct PlatformError {
  uint32_t code = hr::kFail;
  std::string message;  // may be empty

  bool operator==(const PlatformError&) const = default;
};

template <typename T>
using HResult = std::expected<T, PlatformError>;

inline std::unexpected<PlatformError> hr_fail(uint32_t code, std::string message) {
  return std::unexpected(PlatformError{code, std::move(message)});
}

}  // namespace lf
