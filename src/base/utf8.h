#pragma once
// The one UTF-8 decoder: well-formed means shortest form, no surrogates, at most U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lf {

inline constexpr uint32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the character at text[i] and steps i past it. An ill-formed sequence gives
// kInvalidCodePoint and steps past its maximal prefix (what one U+FFFD replaces).
uint32_t next_code_point(std::string_view text, size_t& i);

bool valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string utf8_lossy_text(std::string_view text);
// How many UTF-16 units the (valid UTF-8) text takes.
size_t utf16_length(std::string_view text);

}  // namespace lf
