#pragma once
// Locale-independent Unicode case mapping of UTF-8 text.

#include <string>
#include <string_view>

namespace lf::platform {

// The full lower-case mapping of every character; invalid input is lower-cased per valid part.
std::string unicode_lower(std::string_view utf8);

}  // namespace lf::platform
