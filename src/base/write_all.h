#pragma once
// Writing a whole buffer to a descriptor, through short writes and interruptions.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace lf {

// A WriteZero error when the descriptor takes nothing; errno's error otherwise.
Result<void> write_all(int fd, std::span<const uint8_t> bytes);
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace lf
