#pragma once
// Small text helpers the platform layer needs before any protocol code exists.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lf::platform {

// The value of an environment variable when it is set and is valid UTF-8.
std::optional<std::string> env_text(const char* name);

bool valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string utf8_lossy_text(std::string_view text);
// How many UTF-16 units the (valid UTF-8) text takes.
size_t utf16_length(std::string_view text);

}  // namespace lf::platform
