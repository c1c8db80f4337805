#pragma once
// The system random source (getrandom).

#include <cstdint>
#include <span>

#include "platform/io_error.h"

namespace lf::platform {

Result<void> system_random(std::span<uint8_t> out);

}  // namespace lf::platform
